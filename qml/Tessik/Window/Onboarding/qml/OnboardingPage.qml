import QtQuick 2.15
import Tessik.Utils 0.1
import "utils" as Utils

// A step of the wizard that shows a looping clip: title, text, clip and a
// button held back for the first seconds so that the clip gets watched.
Item {
    id: page

    property string title: ""
    property string description: ""
    property alias videoSource: player.source
    property alias thumbnailSource: player.thumbnailSource
    property string buttonText: "Continue"
    property alias backButton: backArrow
    property alias waitTimer: waitTimer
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
        source: "qrc:/Tessik/Window/Onboarding/images/left_arrow.png"

        Pointable {
            onClicked: page.back()
        }
    }

    Text {
        id: titleText
        objectName: "title"
        y: 81
        width: parent.width
        text: page.title
        font.pixelSize: 28
        font.bold: true
        lineHeightMode: Text.FixedHeight
        lineHeight: 36
        wrapMode: Text.WordWrap
        color: "#111115"
    }

    Text {
        objectName: "description"
        anchors.top: titleText.bottom
        anchors.topMargin: 8
        width: parent.width
        text: page.description
        textFormat: Text.RichText
        font.pixelSize: 12
        lineHeightMode: Text.FixedHeight
        lineHeight: 18
        wrapMode: Text.WordWrap
        color: "#56565C"
    }

    VideoPlayer {
        id: player
        y: 230
    }

    WaitTimer {
        id: waitTimer
        objectName: "waitTimer"
    }

    Utils.SubmitButton {
        id: submit
        objectName: "submitButton"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        enabled: waitTimer.remainingTime <= 0
        text: enabled ? page.buttonText : page.buttonText + " (" + waitTimer.remainingTime + "s)"
        onClicked: page.completed()
    }

    Component.onCompleted: waitTimer.startTimer(3)
}
