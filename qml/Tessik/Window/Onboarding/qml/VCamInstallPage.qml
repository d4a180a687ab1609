import QtQuick 2.15
import QtQuick.Controls 2.15
import QtMultimedia
import Tessik 0.1
import Tessik.Popup 0.1
import Tessik.Utils 0.1
import "utils" as Utils

// The two cameras side by side. While the page lives the services library is
// in onboarding mode; it must leave that mode however the page goes away.
Item {
    id: page

    property alias backButton: backArrow
    property alias restartPopup: restartPopup
    property alias submitButton: submit
    function finish() {
        page.completed()
        page.endOnboardingMode()
    }

    property bool onboardingModeEnded: false

    signal completed()
    signal back()

    function endOnboardingMode() {
        if (onboardingModeEnded)
            return
        onboardingModeEnded = true
        App.broadcast("image_pipe", "onboarding", "false")
    }

    Component.onCompleted: App.broadcast("image_pipe", "onboarding", "true")
    // A page cleared off the stack before it finished would leave the mode on;
    // the window may destroy it well after it left the stack.
    StackView.onRemoved: endOnboardingMode()
    Component.onDestruction: endOnboardingMode()

    Image {
        id: backArrow
        visible: false
        x: -1
        y: 37
        width: 21
        height: 9
        source: "qrc:/Tessik/Window/Onboarding/images/left_arrow.png"
    }

    Text {
        id: titleText
        y: 81
        width: parent.width
        text: "Tessik RAW vs Plus"
        font.pixelSize: 28
        font.bold: true
        lineHeightMode: Text.FixedHeight
        lineHeight: 36
        wrapMode: Text.WordWrap
        color: "#111115"
    }

    VideoPlayer {
        id: rawClip
        anchors.top: titleText.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        width: 340
        height: 191
        fillMode: VideoOutput.Stretch
        source: "qrc:/Tessik/Window/Onboarding/video/raw.mp4"
        thumbnailSource: "qrc:/Tessik/Window/Onboarding/video/raw.jpg"
    }

    VideoPlayer {
        id: plusClip
        anchors.top: titleText.bottom
        anchors.topMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: (page.width / 2 - 340) / 2
        width: 340
        height: 191
        fillMode: VideoOutput.Stretch
        source: "qrc:/Tessik/Window/Onboarding/video/plus.mp4"
        thumbnailSource: "qrc:/Tessik/Window/Onboarding/video/plus.jpg"
    }

    Text {
        anchors.top: titleText.bottom
        anchors.topMargin: 218
        anchors.left: parent.left
        width: page.width / 2
        text: "<b>Tessik Camera - RAW</b>"
        lineHeightMode: Text.FixedHeight
        lineHeight: 18
    }

    Text {
        anchors.top: titleText.bottom
        anchors.topMargin: 218
        anchors.left: plusClip.left
        text: "<b>Tessik Camera - Plus</b>"
        lineHeightMode: Text.FixedHeight
        lineHeight: 18
    }

    component Description: Text {
        width: 340
        font.pixelSize: 12
        lineHeightMode: Text.FixedHeight
        lineHeight: 18
        wrapMode: Text.WordWrap
        color: "#56565C"
    }

    Description {
        anchors.top: titleText.bottom
        anchors.topMargin: 232
        anchors.left: rawClip.left
        text: "<br><br>A high quality 4K webcam that does not use AI. If your computer is older use RAW to avoid consuming CPU and GPU resources."
    }

    Description {
        anchors.top: titleText.bottom
        anchors.topMargin: 232
        anchors.left: plusClip.left
        text: "<br><br>Uses Tessik’s AI to improve video quality, enhance details, and create depth. This uses your system’s CPU and GPU."
    }

    Utils.SubmitButton {
        id: submit
        objectName: "submitButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: page.width / 2
        text: "Continue"
        onClicked: restartPopup.show()
    }

    TessikPopup {
        id: restartPopup
        objectName: "restartPopup"
        x: 395
        y: 360
        width: 309
        height: 130
        descriptionText: "⚠️ You must restart 3rd party apps like Zoom, Loom, Chrome in order for Plus to properly install."
        primaryText: "Close Apps"
        primaryColor: "#FFD12E"
        primaryTextColor: "#4F4F4F"
        onPrimaryClicked: {
            App.broadcast("ui", "restart_3rd_party_app", "false")
            page.finish()
        }
    }
}
