import QtQuick 2.15

// A yellow strip with a warning icon and a text; owners size and show it.
Rectangle {
    id: banner

    property string warningText: ""

    implicitHeight: 49
    color: "#33FFC226"

    Item {
        anchors.centerIn: parent
        width: label.x + label.width
        height: Math.max(icon.height, label.height)

        Image {
            id: icon
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            source: "qrc:/Tessik/Window/Setting/images/warning.png"
        }

        Text {
            id: label
            anchors.left: icon.right
            anchors.leftMargin: 5
            anchors.verticalCenter: icon.verticalCenter
            text: banner.warningText
            font.pixelSize: 10
            font.weight: 600
            color: "#111115"
        }
    }
}
