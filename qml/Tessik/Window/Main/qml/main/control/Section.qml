import QtQuick 2.15
import Tessik.Utils 0.1

// A titled part of a tab, with an optional on/off switch in its title band.
Item {
    id: section

    property string title
    default property alias content: contentArea.data
    property bool showToggle: false
    property alias masterToggle: toggle

    Rectangle {
        id: band
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 31
        color: "#F8FAFA"

        Rectangle {
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: 1
            color: "#EFEFEF"
        }
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 21
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: 0.5
            text: section.title
            font.pixelSize: 10
            font.weight: 700
            color: "#111115"
        }
        RoundedToggle {
            id: toggle
            objectName: "toggle_" + section.title
            x: 110
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: 0.5
            visible: section.showToggle
        }
    }

    Item {
        id: contentArea
        anchors.top: band.bottom
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.bottom: parent.bottom
    }
}
