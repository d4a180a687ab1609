import QtQuick 2.15
import Tessik.System 0.1
import Tessik.Utils 0.1
import Tessik.Window.WindowController 0.1
import Tessik.Window.SettingPage 0.1

// A new program version or camera firmware is available.
RectangleButton {
    id: banner
    objectName: "updateBanner"
    height: 24
    width: row.width + 16
    radius: 4
    color: "#FFC453"
    visible: SystemController.swUpdate.available || FwUpdateController.available

    // Squares the top corners against the window's edge.
    Rectangle {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 4
        color: banner.color
    }
    Row {
        id: row
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 7
        Image {
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/Tessik/Window/Main/images/download.png"
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Update Available"
            font.pixelSize: 10
            font.weight: 700
            color: "#111115"
        }
    }
    onClicked: WindowController.setting.open(SettingPage.Updates)
}
