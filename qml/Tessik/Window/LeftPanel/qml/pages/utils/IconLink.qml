import QtQuick 2.15
import Tessik.Utils 0.1

// A small icon followed by a link text.
Item {
    id: link

    property alias icon: icon
    property alias text: label.text
    property alias textColor: label.color
    property alias iconColor: icon.color
    signal clicked()

    width: icon.width + 8 + label.width
    height: Math.max(icon.height, label.height)

    ColoredImage {
        id: icon
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        color: "#4489F2"
    }
    Text {
        id: label
        anchors.left: icon.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        font.pixelSize: 12
        font.weight: 600
        color: "#4489F2"
    }
    Pointable {
        onClicked: link.clicked()
    }
}
