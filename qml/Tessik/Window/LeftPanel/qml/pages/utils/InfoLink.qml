import QtQuick 2.15
import Tessik.Utils 0.1

// An info icon with a link text.
Item {
    id: link

    property string text
    property color color: "#4489F2"
    signal clicked()

    width: label.width + 10 + 4
    height: Math.max(label.height, 10)

    ColoredImage {
        x: 0
        y: label.font.pixelSize - 10
        width: 10
        height: 10
        source: "qrc:/Tessik/Window/LeftPanel/images/info.png"
        color: link.color
    }
    NormalText {
        id: label
        anchors.right: parent.right
        text: link.text
        color: link.color
    }
    Pointable {
        onClicked: link.clicked()
    }
}
