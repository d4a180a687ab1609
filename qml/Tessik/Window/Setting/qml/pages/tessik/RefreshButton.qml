import QtQuick 2.15
import Tessik.Utils 0.1

// A button that rests for the seconds given to `wait` before it can be
// pressed again, counting them down in its label.
RectangleButton {
    id: button

    readonly property alias waitTimer: timer
    readonly property bool waiting: timer.remainingTime > 0

    function wait(seconds) {
        timer.startTimer(seconds)
    }

    width: 75
    height: 18
    radius: 2
    enabled: !waiting
    color: enabled ? "#111115" : "#E8E8E8"

    WaitTimer {
        id: timer
        objectName: "refreshWait"
    }

    Text {
        objectName: "refreshLabel"
        anchors.centerIn: parent
        text: button.waiting ? "Wait " + timer.remainingTime + "s" : "Refresh Page"
        font.pixelSize: 10
        font.bold: true
        color: "#FEFEFE"
    }
}
