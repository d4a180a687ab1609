pragma ComponentBehavior: Bound
import QtQuick 2.15

// A segmented control. Each model entry has a `text` and a `trigger()`; a
// click calls the entry's trigger and the owner moves `selection`.
Rectangle {
    id: toggle

    property int buttonWidth: 50
    property int selection: 0
    property var model: []

    readonly property int count: model ? model.length : 0

    implicitWidth: count * buttonWidth + Math.max(count - 1, 0) * border.width
    implicitHeight: 16
    radius: 4
    color: "transparent"
    border.width: 1
    border.color: enabled ? "#111115" : "#C5C5C5"

    Repeater {
        model: toggle.count

        delegate: Item {
            id: segment

            required property int index
            readonly property bool selected: toggle.enabled && toggle.selection === index
            readonly property color fill: selected ? "#111115" : "transparent"
            readonly property int b: toggle.border.width

            objectName: "segment" + index
            x: index * (toggle.buttonWidth + b)
            width: toggle.buttonWidth + b
            height: toggle.height

            Rectangle {
                anchors.fill: parent
                anchors.rightMargin: segment.b
                radius: 4
                color: segment.fill
            }
            // Square corners inside the control: only its outer corners are round.
            Rectangle {
                visible: segment.index > 0
                width: 4
                height: parent.height
                color: segment.fill
            }
            Rectangle {
                visible: segment.index < toggle.count - 1
                anchors.right: parent.right
                anchors.rightMargin: segment.b
                width: 4
                height: parent.height
                color: segment.fill
            }
            Text {
                anchors.centerIn: parent
                text: toggle.model[segment.index].text
                font.pixelSize: 10
                color: !toggle.enabled ? "#C5C5C5" : segment.selected ? "#FEFEFE" : "#111115"
            }
            Rectangle {
                visible: segment.index < toggle.count - 1
                anchors.right: parent.right
                width: segment.b
                height: parent.height
                color: toggle.border.color
            }
            MouseArea {
                anchors.fill: parent
                onClicked: toggle.model[segment.index].trigger()
            }
        }
    }
}
