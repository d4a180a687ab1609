import QtQuick 2.15
import Tessik.Auth 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import "utils" as Utils

// The camera and microphone access the program needs. This build asks for
// nothing itself: the rows stay hidden and only hold what the system reports.
Item {
    id: page

    property alias backButton: backArrow
    property alias camera: cameraRow
    property alias microphone: microphoneRow
    property alias submitButton: submit

    signal completed()
    signal back()

    Image {
        id: backArrow
        objectName: "backArrow"
        x: -1
        y: 37
        width: 21
        height: 9
        visible: AuthController.state !== AuthState.PermissionCheck
        source: "qrc:/Tessik/Window/Onboarding/images/left_arrow.png"

        Pointable {
            onClicked: page.back()
        }
    }

    Text {
        id: titleText
        y: 81
        width: parent.width
        text: "Permissions Required"
        font.pixelSize: 28
        font.bold: true
        lineHeightMode: Text.FixedHeight
        lineHeight: 36
        wrapMode: Text.WordWrap
        color: "#111115"
    }

    Text {
        id: descriptionText
        anchors.top: titleText.bottom
        anchors.topMargin: 8
        width: parent.width
        text: "Tessik needs to access your webcam’s camera and microphone for app controls and features to function."
        font.pixelSize: 12
        lineHeightMode: Text.FixedHeight
        lineHeight: 18
        wrapMode: Text.WordWrap
        color: "#56565C"
    }

    Utils.PermissionCheckbox {
        id: cameraRow
        objectName: "cameraPermission"
        visible: false
        text: "Camera"
        onCheckPermission: RawController.checkCamPerm()
    }

    Utils.PermissionCheckbox {
        id: microphoneRow
        objectName: "microphonePermission"
        visible: false
        text: "Microphone"
        onCheckPermission: RawController.checkMicPerm()
    }

    VideoPlayer {
        y: 230
        source: "qrc:/Tessik/Window/Onboarding/video/permissions.mp4"
        thumbnailSource: "qrc:/Tessik/Window/Onboarding/video/permissions.jpg"
    }

    Utils.SubmitButton {
        id: submit
        objectName: "submitButton"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        enabled: cameraRow.granted && microphoneRow.granted
        text: "Continue"
        onClicked: {
            if (enabled)
                page.completed()
        }
    }

    // Connected before asking, so that an answer given at once is not lost.
    Component.onCompleted: {
        RawController.callCamPermResults.connect(cameraRow.requestPermissionResults)
        RawController.callMicPermResults.connect(microphoneRow.requestPermissionResults)
        cameraRow.checkPermission()
        microphoneRow.checkPermission()
    }
    Component.onDestruction: {
        RawController.callCamPermResults.disconnect(cameraRow.requestPermissionResults)
        RawController.callMicPermResults.disconnect(microphoneRow.requestPermissionResults)
    }
}
