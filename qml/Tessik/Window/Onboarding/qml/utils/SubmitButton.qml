import QtQuick 2.15
import Tessik.Utils 0.1

// The full-width bottom button of every onboarding page.
RectangleButton {
    id: button

    property string text: ""

    implicitHeight: 52
    radius: 8
    color: enabled ? "#111115" : "#CECECF"

    Text {
        objectName: "label"
        anchors.centerIn: parent
        text: button.text
        font.pixelSize: 16
        font.weight: 700
        color: "#FEFEFE"
    }
}
