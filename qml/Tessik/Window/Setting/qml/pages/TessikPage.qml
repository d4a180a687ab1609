import QtQuick 2.15
import QtQuick.Layouts
import Tessik 0.1
import Tessik.Auth 0.1
import Tessik.Config 0.1
import Tessik.Controls 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import Tessik.Window.SettingPage 0.1
import Tessik.Window.WindowController 0.1
import "tessik" as Device
import "tessik/Markup.js" as Markup

// The device sheet: software, system, account and camera facts, a refresh of
// the camera chip's facts, the camera reboot, and the hidden switch behind
// the logo that reveals the troubleshooting controls.
BasePage {
    id: page

    property int tessikButtonClickCount: 0

    // The texts below come from the bus; one that is not of the expected
    // shape shows as unknown rather than breaking the sheet.
    function parsed(text) {
        if (text === "")
            return undefined
        try {
            return JSON.parse(text)
        } catch (e) {
            return undefined
        }
    }

    function isObject(value) {
        return value !== null && typeof value === "object" && !Array.isArray(value)
    }

    function gpuNames(gpusJson) {
        const gpus = parsed(gpusJson)
        if (!Array.isArray(gpus))
            return ""
        const names = []
        for (const gpu of gpus) {
            if (isObject(gpu) && typeof gpu.name === "string")
                names.push(Markup.escape(gpu.name))
        }
        return names.join("<br>")
    }

    function cameramanState(debugStats) {
        const stats = parsed(debugStats)
        if (!isObject(stats))
            return ""
        const face = stats.face_pos
        let where = "n/a"
        if (typeof face === "string")
            where = Markup.escape(face)
        else if (Array.isArray(face) && face.length >= 2)
            where = "[" + Markup.escape(face[0]) + ", " + Markup.escape(face[1]) + "]"
        return (stats.is_running === true ? "Running" : "Stopped") + "<br>" + "Face: " + where
    }

    function featureCodes(features) {
        const names = parsed(features)
        if (!Array.isArray(names))
            return ""
        const codes = []
        for (const name of names) {
            if (typeof name === "string")
                codes.push(name.slice(0, 2).toUpperCase())
        }
        return "[" + codes.join(", ") + "]"
    }

    function connectivityText(state) {
        if (state === 1)
            return "Ping [OK]"
        if (state === 0)
            return "Ping [n/a]"
        return "Checking..."
    }

    function onLogoClicked() {
        if (ConfigController.ux.hiddenToggleEnabled)
            return
        tessikButtonClickCount += 1
        App.debugLog("tessikButtonClickCount " + tessikButtonClickCount)
        if (tessikButtonClickCount >= 10) {
            ConfigController.ux.hiddenToggleEnabled = true
            tessikButtonClickCount = 0
        }
    }

    function startDeviceStateChecker() {
        App.broadcast("ui", "start_device_state_checker", "{}")
    }

    pageId: SettingPage.Tessik
    name: "Tessik"
    icon: "qrc:/Tessik/Window/Setting/images/pages/camera.png"

    Component.onCompleted: {
        RawController.checkCamPerm()
        RawController.checkMicPerm()
    }

    // The device-state checker runs while the window shows this page.
    Connections {
        target: WindowController.setting

        function onOpened() {
            page.startDeviceStateChecker()
        }
        function onPageChanged() {
            if (WindowController.setting.page === SettingPage.Tessik)
                page.startDeviceStateChecker()
        }
        function onClosed() {
            App.broadcast("ui", "stop_device_state_checker", "{}")
        }
    }

    // The picture's raised top stays inside the page, under the tab bar's edge.
    Item {
        id: headerArea
        width: parent.width
        height: 100
        clip: true

        Image {
            id: picture
            y: -15
            width: parent.width
            height: 100
            fillMode: Image.PreserveAspectFit
            source: "qrc:/Tessik/Window/Setting/images/tessik_grey.png"
        }
        IconButton {
            objectName: "tessikLogoButton"
            anchors.bottom: picture.bottom
            width: picture.width
            height: 12
            icon.source: "qrc:/Tessik/Window/Setting/images/tessik.svg"
            icon.fillMode: Image.PreserveAspectFit
            icon.detail: 2
            onClicked: page.onLogoClicked()
        }
        Rectangle {
            y: picture.y + picture.height + 14
            width: parent.width
            height: 1
            color: "#E8E8E8"
        }
    }

    Row {
        id: buttonBar
        x: 80
        anchors.top: headerArea.bottom
        anchors.topMargin: 30
        height: 35
        spacing: 10

        Device.RefreshButton {
            id: refresh
            objectName: "refreshButton"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: {
                refresh.wait(2)
                App.broadcast("sonix", "get_sonix_info", "{}")
            }
        }
        GeneralButton {
            objectName: "rebootCamButton"
            anchors.verticalCenter: parent.verticalCenter
            labelText: "Reboot Cam"
            enabled: SonixController.available && !SonixController.hardResetOnProgress
            color: enabled ? "#111115" : "#E8E8E8"
            onClicked: {
                SystemController.rebootApp()
                SonixController.hardReset()
            }
        }
    }

    Row {
        anchors.top: buttonBar.bottom
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 20
        anchors.rightMargin: 20

        ColumnLayout {
            width: parent.width / 2
            spacing: 2

            Device.Header {
                header: "Software"
            }
            Device.Detail {
                label: "Software Ver: "
                value: App.getTag()
            }
            Device.Detail {
                objectName: "apiDetail"
                label: "API: "
                value: page.connectivityText(AuthController.connectivityAvailable)
                Component.onCompleted: App.broadcast("ui", "check_connectivity", "{}")
            }
            Device.Detail {
                label: "OS: "
                value: SystemController.systemOsVersion
            }
            Device.Detail {
                label: "CPU: "
                value: SystemController.cpuName
            }
            Device.Detail {
                objectName: "gpuDetail"
                label: "GPU: "
                value: page.gpuNames(SystemController.gpusJson)
                valueIsMarkup: true
            }
            Device.Detail {
                label: "Plus Cam: "
                value: SystemController.vcamInstalled ? "Installed & Detected" : ""
            }
            Device.Detail {
                label: "Ingest FPS: "
                value: String(VcamController.fpsInput)
            }
            Device.Detail {
                label: "Ingest Res: "
                value: RawController.realResolution
            }
            Device.Detail {
                label: "Output FPS: "
                value: String(VcamController.fpsOutput)
            }
            Device.Detail {
                objectName: "cameramanDetail"
                label: "Cameraman: "
                value: page.cameramanState(CameramanController.debugStats)
                valueIsMarkup: true
            }
        }

        ColumnLayout {
            width: parent.width / 2
            spacing: 2

            Device.Header {
                header: "Account"
            }
            Device.Detail {
                objectName: "emailDetail"
                label: "Email: "
                value: AuthController.user.email
            }
            Device.Detail {
                label: "User ID: "
                value: AuthController.user.uid
            }
            Device.Detail {
                label: "Host: "
                value: SystemController.systemMacAddr
            }
            Device.Detail {
                label: "Type: "
                value: "Tessik Studio"
            }
            Device.Detail {
                label: " "
                value: " "
            }
            Device.Header {
                header: "Hardware"
            }
            Device.Detail {
                label: "Device: "
                value: RawController.rawId !== "" ? "Tessik Camera - Raw" : ""
            }
            Device.Detail {
                objectName: "uvcDetail"
                label: "UVC: "
                value: page.featureCodes(UvcController.features)
            }
            Device.Detail {
                objectName: "firmwareDetail"
                label: "Firmware Ver: "
                value: SonixController.fwVersion.length > 10 ? SonixController.fwVersion.slice(-10)
                                                             : SonixController.fwVersion
            }
            Device.Detail {
                label: "Camera Serial: "
                value: SonixController.serialNumber
            }
            Device.Detail {
                objectName: "micGainDetail"
                label: "Mic Gain: "
                value: String(SonixController.available ? SonixController.gain : 0)
            }
            Device.Detail {
                objectName: "micGainEnabledDetail"
                label: "Mic Gain Enabled: "
                value: SonixController.available && SonixController.gainEnabled ? "True" : "False"
            }
            Device.Detail {
                objectName: "micUsedDetail"
                label: "Mic Used: "
                value: SonixController.micUsed && SonixController.available ? "True" : "False"
            }
            Device.Detail {
                objectName: "signalCompDetail"
                label: "Signal Comp: "
                value: SonixController.dcCompEnabled && SonixController.available ? "True" : "False"
            }
        }
    }

    Text {
        objectName: "aboutQt"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 10
        anchors.bottomMargin: 10
        horizontalAlignment: Text.AlignRight
        text: "About Qt"
        font.pixelSize: 10
        color: "#7B7B83"

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: App.showAboutQt()
        }
    }
}
