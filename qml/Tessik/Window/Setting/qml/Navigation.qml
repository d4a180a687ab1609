import QtQuick 2.15
import Tessik.Utils 0.1
import Tessik.Window.WindowController 0.1

// The tab bar of the settings window: one button per page, the current one
// filled; a click makes its page the current one.
Item {
    id: navigation

    property var pages: []

    implicitHeight: 56

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        height: parent.height

        Repeater {
            model: navigation.pages

            delegate: RectangleButton {
                id: tab

                required property var modelData
                readonly property bool current: WindowController.setting.page === modelData.pageId
                readonly property color tint: current ? "#4489F2" : "#7B7B83"

                objectName: "tab" + modelData.name
                anchors.verticalCenter: parent.verticalCenter
                width: 55
                height: 46
                radius: 6
                color: current ? "#E8E8E8" : "transparent"

                onClicked: WindowController.setting.page = modelData.pageId

                Item {
                    anchors.centerIn: parent
                    width: Math.max(icon.width, label.width)
                    height: icon.height + 5 + label.height

                    ColoredImage {
                        id: icon
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 18
                        height: 18
                        source: tab.modelData.icon
                        color: tab.tint
                    }

                    Text {
                        id: label
                        anchors.top: icon.bottom
                        anchors.topMargin: 5
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: tab.modelData.name
                        font.pixelSize: 8
                        font.weight: 500
                        color: tab.tint
                    }
                }
            }
        }
    }
}
