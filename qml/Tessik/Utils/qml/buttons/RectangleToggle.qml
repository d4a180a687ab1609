import QtQuick 2.15
import Tessik.Utils 0.1

// A button that flips `active` on every press.
RectangleButton {
    id: toggle

    property bool active: false

    signal pressed()

    Connections {
        target: toggle.pointable
        function onPressed() {
            toggle.active = !toggle.active
            toggle.pressed()
        }
    }

    // Washes a disabled toggle out.
    Rectangle {
        objectName: "disabledVeil"
        anchors.fill: parent
        radius: toggle.radius
        color: "#BCFEFEFE"
        z: 1000
        visible: !toggle.enabled
    }
}
