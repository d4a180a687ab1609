import QtQuick 2.15
import Tessik.Utils 0.1
import Tessik.Window.WindowController 0.1
import Tessik.Window.SettingPage 0.1

// Opens the settings window on its badge page.
Item {
    width: 78
    height: 26

    RectangleButton {
        anchors.right: parent.right
        width: 75
        height: 26
        radius: 6
        color: "transparent"
        border.width: 1
        border.color: "#7B7B83"

        Item {
            anchors.centerIn: parent
            width: 64
            height: 18
            Image {
                id: icon
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                source: "qrc:/Tessik/Window/Main/images/setting_32x32.png"
            }
            Text {
                anchors.left: icon.right
                anchors.leftMargin: 7
                anchors.verticalCenter: parent.verticalCenter
                text: "Badge"
                font.pixelSize: 12
                color: "#111115"
            }
        }
        onClicked: WindowController.setting.open(SettingPage.Badge)
    }
}
