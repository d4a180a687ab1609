import QtQuick 2.15
import Tessik 0.1
import Tessik.Auth 0.1
import Tessik.Config 0.1
import Tessik.Popup 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import Tessik.Ux 0.1
import Tessik.Window.SettingPage 0.1
import Tessik.Window.WindowController 0.1
import "setting"

// Resolution, frame and GPU choices, the start-up and call preferences, and
// (once unlocked from the device page) the troubleshooting tools.
BasePage {
    id: page

    pageId: SettingPage.General
    name: "General"
    icon: "qrc:/Tessik/Window/Setting/images/pages/general.png"

    readonly property bool highResolution: {
        var parts = RawController.resolution.split("x")
        return parts.length >= 2 && parseInt(parts[1], 10) > 720
    }

    Column {
        id: column
        objectName: "generalColumn"
        anchors.top: parent.top
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 16

        WarningBanner {
            objectName: "resolutionBanner"
            width: parent.width
            visible: page.highResolution
            warningText: "1080p or higher AI processing will use extra system resources!"
        }

        ResolutionComboBox {
            objectName: "resolutionSetting"
            width: parent.width
        }

        FrameComboBox {
            objectName: "frameSetting"
            width: parent.width
        }

        GpuComboBox {
            objectName: "gpuSetting"
            width: parent.width
        }

        Rectangle {
            width: parent.width
            height: 1
            color: "#E8E8E8"
        }

        OnOffToggle {
            objectName: "runOnStartupRow"
            width: parent.width
            name: "Run Tessik on startup"
            Binding on value { value: UxController.runOnStartup }
            onValueChanged: {
                if (UxController.runOnStartup !== value)
                    UxController.runOnStartup = value
            }
        }

        OnOffToggle {
            objectName: "autoHidePreviewRow"
            width: parent.width
            name: "Hide the in-app preview\nwhen app idle for 30s"
            Binding on value { value: ConfigController.ux.autoHidePreviewEnabled }
            onValueChanged: {
                if (ConfigController.ux.autoHidePreviewEnabled !== value)
                    ConfigController.ux.autoHidePreviewEnabled = value
            }
        }

        OnOffToggle {
            objectName: "keyboardForEachCallRow"
            width: parent.width
            name: "Show animation keyboard\nwhen calls start"
            Binding on value { value: ConfigController.ux.openKeyboardForEachCallEnabled }
            onValueChanged: {
                if (ConfigController.ux.openKeyboardForEachCallEnabled !== value)
                    ConfigController.ux.openKeyboardForEachCallEnabled = value
            }
        }

        OnOffToggle {
            objectName: "openForEachCallRow"
            width: parent.width
            name: "Show Tessik controls\nwhen calls start"
            Binding on value { value: ConfigController.ux.openForEachCallEnabled }
            onValueChanged: {
                if (ConfigController.ux.openForEachCallEnabled !== value)
                    ConfigController.ux.openForEachCallEnabled = value
            }
        }

        OnOffToggle {
            objectName: "uploadLogOnCrashRow"
            width: parent.width
            visible: ConfigController.ux.hiddenToggleEnabled
            name: "Upload debug logs\nwhen application crash occurs"
            Binding on value { value: ConfigController.ux.enableUploadLogOnCrashEnabled }
            onValueChanged: {
                if (ConfigController.ux.enableUploadLogOnCrashEnabled !== value)
                    ConfigController.ux.enableUploadLogOnCrashEnabled = value
            }
        }
    }

    Rectangle {
        id: troubleshooting
        objectName: "troubleshooting"
        anchors.top: column.bottom
        anchors.topMargin: 24
        anchors.left: parent.left
        anchors.right: parent.right
        height: childrenRect.height
        color: "transparent"
        visible: ConfigController.ux.hiddenToggleEnabled

        function onDalVcamInstalledChanged() {
            if (WindowController.setting.page !== SettingPage.General || !AuthController.checkedDal)
                return
            PopupController.showPopup(AuthController.dalVcamInstalled ? "restart_3rd_party_app_install"
                                                                      : "restart_3rd_party_app_uninstall")
        }

        Component.onCompleted: AuthController.dalVcamInstalledChanged.connect(onDalVcamInstalledChanged)
        Component.onDestruction: AuthController.dalVcamInstalledChanged.disconnect(onDalVcamInstalledChanged)

        GeneralButton {
            objectName: "clearConfigsButton"
            x: 50
            color: "#111115"
            labelText: "Clear Configs"
            onClicked: App.broadcast("ui", "clear_config", "{}")
        }
    }
}
