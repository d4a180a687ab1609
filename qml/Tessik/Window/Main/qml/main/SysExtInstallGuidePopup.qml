import QtQuick 2.15
import Tessik 0.1
import Tessik.Auth 0.1
import Tessik.Controls 0.1
import Tessik.Popup 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1

// How to allow the camera's system extension, in a window of its own. Only a
// reinstall request shows it on this platform.
DrageableWindow {
    id: window

    staticWidth: 782
    staticHeight: 640
    visible: RawController.showSysExtInstallGuide

    readonly property bool allowed: AuthController.sysExtInstalled || AuthController.dalVcamInstalled

    Rectangle {
        anchors.fill: parent
        color: "#FFFFFF"
        radius: 12

        Text {
            id: title
            x: 40
            y: 40
            text: "Installing Tessik Plus"
            font.pixelSize: 28
            font.weight: 700
            color: "#111115"
        }
        Row {
            id: steps
            anchors.top: title.bottom
            anchors.topMargin: 24
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20
            Repeater {
                model: [
                    {picture: "security.png", text: "1. Open the security settings of the system."},
                    {picture: "unlock.png", text: "2. Unlock them to make changes."},
                    {picture: "allow.png", text: "3. Allow the Tessik camera extension."}
                ]
                delegate: Column {
                    id: step

                    required property var modelData

                    spacing: 8
                    Image {
                        width: 220
                        height: 300
                        fillMode: Image.PreserveAspectFit
                        source: "qrc:/Tessik/Window/Onboarding/images/system_ext/" + step.modelData.picture
                    }
                    Text {
                        width: 220
                        text: step.modelData.text
                        font.pixelSize: 12
                        wrapMode: Text.WordWrap
                        color: "#111115"
                    }
                }
            }
        }
        Text {
            objectName: "sysExtState"
            anchors.top: steps.bottom
            anchors.topMargin: 16
            anchors.horizontalCenter: parent.horizontalCenter
            text: window.allowed ? "Allowed" : "Not Allowed"
            color: window.allowed ? "#5AC47D" : "#FFD12E"
            font.pixelSize: 14
            font.weight: 700
        }
        RectangleButton {
            id: restart
            objectName: "completeInstallation"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 40
            anchors.rightMargin: 40
            anchors.bottom: link.top
            anchors.bottomMargin: 12
            height: 52
            radius: 8
            color: "#111115"
            enabled: !VcamController.extNeedReboot && window.allowed
            opacity: enabled ? 1 : 0.2
            Text {
                anchors.centerIn: parent
                text: "Complete Installation and Restart"
                font.pixelSize: 15
                font.weight: 700
                color: "#FEFEFE"
            }
            onClicked: {
                RawController.showSysExtInstallGuide = false
                App.restartApp()
            }
        }
        Text {
            id: link
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 20
            anchors.horizontalCenter: parent.horizontalCenter
            visible: AuthController.sysExtInstallFailed
            text: "<u>Company device? Install with compability mode.</u>"
            textFormat: Text.RichText
            font.pixelSize: 12
            color: "grey"
            Pointable {
                onClicked: {
                    if (Number(AuthController.cleanMyMacInstalled) === 1)
                        PopupController.showPopup("dal_vcam_cleanmymac_warning")
                    else
                        AuthController.triggerDALPluginInstall(false)
                }
            }
        }
    }
}
