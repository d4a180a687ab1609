import QtQuick 2.15
import Tessik.Utils 0.1

// A small button with a centred label; owners set the label and the colour.
RectangleButton {
    id: button

    property alias labelText: label.text

    height: 18
    width: label.paintedWidth + 15
    radius: 2

    Text {
        id: label
        anchors.centerIn: parent
        color: "#FEFEFE"
        font.pixelSize: 10
        font.bold: true
    }
}
