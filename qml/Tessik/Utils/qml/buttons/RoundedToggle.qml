import QtQuick 2.15
import Tessik.ConfigController 0.1

// An ON/OFF switch. A click shows the new state at once (colour, label) and
// flags the profile as edited; the knob moves only when the owner writes the
// new state back to `value`.
Rectangle {
    id: toggle

    property bool value: true
    property bool toggled: value

    width: 40
    height: 16
    color: "transparent"

    onValueChanged: {
        state = value ? "stateOn" : "stateOff"
        if (toggled !== value)
            toggled = value
    }

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        radius: 8
        color: !toggle.enabled ? "#C5C5C5" : toggle.toggled ? "#4489F2" : "#111115"
    }

    Text {
        id: label
        objectName: "label"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        text: toggle.toggled ? "ON" : "OFF"
        color: "white"
        font.pixelSize: 8
        font.weight: 700
    }

    Rectangle {
        id: knob
        objectName: "knob"
        width: toggle.height - 2
        height: width
        radius: 8
        color: "white"
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        anchors.leftMargin: 1
        anchors.rightMargin: 1
    }

    // AnchorChanges takes its anchors as scripts, which the lint takes for
    // wrong types: the anchor lines below are marked for it.
    states: [
        State {
            name: "stateOn"
            AnchorChanges {
                target: label
                anchors.left: toggle.left // qmllint disable type
                anchors.right: undefined
            }
            AnchorChanges {
                target: knob
                anchors.left: undefined
                anchors.right: toggle.right // qmllint disable type
            }
        },
        State {
            name: "stateOff"
            AnchorChanges {
                target: label
                anchors.left: undefined
                anchors.right: toggle.right // qmllint disable type
            }
            AnchorChanges {
                target: knob
                anchors.left: toggle.left // qmllint disable type
                anchors.right: undefined
            }
        }
    ]

    transitions: Transition {
        AnchorAnimation {
            duration: 200
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: toggle.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            ConfigController.profileChanged()
            toggle.toggled = !toggle.toggled
        }
    }
}
