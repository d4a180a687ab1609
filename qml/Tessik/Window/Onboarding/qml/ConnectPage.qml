import QtQuick 2.15
import Tessik.Pubsub.Service 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import "utils" as Utils

// Makes sure the camera answers before the wizard goes on; while it does not,
// the button asks the camera again after a short wait.
Item {
    id: page

    property bool sonixAvailable: true
    property string adapterListUrl: ""
    property alias backButton: backArrow
    property alias checkTimer: checkTimer
    property alias retryTimer: retryTimer
    property alias submitButton: submit
    property alias popup: popup

    signal completed()
    signal back()

    function updateStatus() {
        sonixAvailable = SonixController.available && SonixController.serialNumber.toLowerCase() !== "invalid"
        submit.enabled = sonixAvailable
    }

    function askCamera() {
        Pubsub.broadcast("sonix", "get_sonix_info", {})
    }

    Component.onCompleted: {
        SonixController.availableChanged.connect(updateStatus)
        SonixController.serialNumberChanged.connect(updateStatus)
        checkTimer.start()
    }
    Component.onDestruction: {
        SonixController.availableChanged.disconnect(updateStatus)
        SonixController.serialNumberChanged.disconnect(updateStatus)
    }

    Timer {
        id: checkTimer
        objectName: "checkTimer"
        interval: 200
        onTriggered: page.sonixAvailable = SonixController.available
    }

    Timer {
        id: retryTimer
        objectName: "retryTimer"

        property int remainingTime: 3

        interval: 1000
        repeat: true
        onTriggered: {
            remainingTime -= 1
            if (remainingTime <= 0) {
                submit.enabled = true
                remainingTime = 3
                stop()
                page.askCamera()
            }
        }
    }

    Image {
        id: backArrow
        objectName: "backArrow"
        x: -1
        y: 37
        width: 21
        height: 9
        source: "qrc:/Tessik/Window/Onboarding/images/left_arrow.png"

        Pointable {
            onClicked: page.back()
        }
    }

    Text {
        id: titleText
        y: 81
        width: parent.width
        text: "Connect your Tessik"
        font.pixelSize: 28
        font.bold: true
        lineHeightMode: Text.FixedHeight
        lineHeight: 36
        wrapMode: Text.WordWrap
        color: "#111115"
    }

    Text {
        anchors.top: titleText.bottom
        anchors.topMargin: 8
        width: parent.width
        text: "We recommend a direct connection during setup. USB adapters & hubs may cause connectivity issues.  You can still try them after setup is complete!"
        font.pixelSize: 12
        lineHeightMode: Text.FixedHeight
        lineHeight: 18
        wrapMode: Text.WordWrap
        color: "#56565C"
    }

    VideoPlayer {
        y: 230
        source: "qrc:/Tessik/Window/Onboarding/video/connect.mp4"
        thumbnailSource: "qrc:/Tessik/Window/Onboarding/video/connect.jpg"
    }

    Utils.SubmitButton {
        id: submit
        objectName: "submitButton"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        enabled: page.sonixAvailable || !retryTimer.running
        text: page.sonixAvailable ? "Continue"
            : (retryTimer.running ? "Try Again (" + retryTimer.remainingTime + "s)" : "Try Again")
        onClicked: {
            if (page.sonixAvailable) {
                page.completed()
                return
            }
            submit.enabled = false
            retryTimer.start()
            page.askCamera()
        }
    }

    Utils.CamNotAvailablePopup {
        id: popup
        objectName: "camNotAvailablePopup"
        x: 15
        y: 125
        adapterListUrl: page.adapterListUrl
        visible: !page.sonixAvailable
    }
}
