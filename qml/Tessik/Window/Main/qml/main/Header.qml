import QtQuick 2.15
import Tessik 0.1
import Tessik.Auth 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import Tessik.Preview.PreviewController 0.1
import Tessik.Window.WindowController 0.1

// The window's top strip: logo, colour-card run, help and settings.
Item {
    id: header

    TessikLogo {
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.verticalCenter: parent.verticalCenter
    }

    Image {
        id: settingIcon
        objectName: "settingButton"
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 20
        source: "qrc:/Tessik/Window/Main/images/setting_40x40.png"
        Pointable {
            onClicked: WindowController.setting.open()
        }
    }

    Item {
        id: helpButton
        objectName: "helpButton"
        anchors.right: settingIcon.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 14

        Image {
            id: mailIcon
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            source: "qrc:/Tessik/Window/Main/images/mail.png"
        }
        Text {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: "Help"
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: "#111115"
        }
        Pointable {
            onClicked: {
                App.feedback.richMediaFeedbackSource = "rich_media_feedback"
                App.feedback.openRichMediaFeedback()
                WindowController.colorCardOverlayVisibility = false
                if (WindowController.colorCorrectionStarted)
                    WindowController.stopColorCorrection()
            }
        }
        // The help page would end the tutorial early.
        Rectangle {
            anchors.fill: parent
            color: "#ffffff"
            opacity: 0.8
            visible: AuthController.state === AuthState.Tutorial
            MouseArea {
                anchors.fill: parent
            }
        }
    }

    Item {
        id: colorCardButton
        objectName: "colorCardButton"
        anchors.right: helpButton.left
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 68
        height: 14
        enabled: !PreviewController.leftPanelOpened

        Rectangle {
            objectName: "colorCardHighlight"
            anchors.centerIn: parent
            width: 86
            height: 23
            z: 1
            color: "#FFD12E"
            opacity: 0.3
            visible: PreviewController.tutorialColorTuningOpened
        }
        Image {
            id: cardIcon
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: 9
            height: 13
            source: "qrc:/Tessik/Window/Main/images/color-card.png"
        }
        Text {
            anchors.left: cardIcon.right
            anchors.leftMargin: 7
            anchors.verticalCenter: parent.verticalCenter
            text: "Color Card"
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: "#111115"
        }
        Pointable {
            enabled: SonixController.available
            onClicked: {
                if (!WindowController.colorCorrectionStarted) {
                    WindowController.startColorCorrection()
                    PreviewController.previewOpened = true
                } else {
                    WindowController.stopColorCorrection()
                    PreviewController.previewOpened = false
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            z: 2
            color: "#ffffff"
            opacity: 0.8
            visible: !SonixController.available
            MouseArea {
                anchors.fill: parent
            }
        }
    }
}
