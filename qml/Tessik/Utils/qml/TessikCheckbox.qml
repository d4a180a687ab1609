import QtQuick 2.15
import Tessik.Utils 0.1

// A clickable check box with a label. Its own `enabled` governs toggling and
// the look only: a disabled box still reports clicks.
Item {
    id: box

    property bool enabled: true
    property bool checked: false
    property bool down: clickArea.pointable.pressed
    property bool normalColorWhenDisabled: false
    property string text: ""
    property string tooltipText: ""
    property int fontSize: 13
    property Component textDelegate: Text {
        // A Loader makes this in a context of its own; the lint cannot follow ids there.
        text: box.text // qmllint disable unqualified
        wrapMode: Text.WordWrap
        // A Loader makes this in a context of its own; the lint cannot follow ids there.
        font.pixelSize: box.fontSize // qmllint disable unqualified
    }

    readonly property bool normalLook: enabled || normalColorWhenDisabled

    signal clicked(var mouse)

    RectangleButton {
        id: clickArea
        anchors.fill: parent
        color: "white"
        tooltipText: box.tooltipText
        pointable.hoverEnabled: box.tooltipText !== ""
        onClicked: function (mouse) {
            if (box.enabled)
                box.checked = !box.checked
            box.clicked(mouse)
        }
    }

    Rectangle {
        id: indicator
        objectName: "indicator"
        width: 14
        height: 14
        radius: 4
        border.width: 1
        border.color: box.normalLook ? (box.down ? "#5895f3" : "#4489F2") : "#C5C5C5"
        color: box.checked ? (box.normalLook ? "#5895f3" : "#C5C5C5") : "#FFFFFF"

        Image {
            anchors.centerIn: parent
            width: 9
            height: 6
            sourceSize.width: 9
            sourceSize.height: 6
            source: "qrc:/Tessik/Utils/images/check_mark_white.svg"
            visible: box.checked
        }
    }

    Loader {
        id: label
        objectName: "label"
        anchors.top: parent.top
        anchors.left: indicator.left
        anchors.leftMargin: 22
        anchors.right: parent.right
        sourceComponent: box.textDelegate
        onLoaded: {
            if (!box.normalColorWhenDisabled)
                item.color = Qt.binding(function () { return box.enabled ? "black" : "gray" })
        }
    }
}
