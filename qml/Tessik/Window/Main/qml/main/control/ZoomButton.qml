import QtQuick 2.15
import Tessik.Config 0.1
import Tessik.Controls 0.1
import Tessik.Utils 0.1

// The camera's own zoom, one step per click.
Item {
    id: zoomButton
    width: 165
    height: 26

    Rectangle {
        width: 100
        height: 26
        radius: 6
        color: "transparent"

        Row {
            anchors.verticalCenter: parent.verticalCenter
            Item {
                objectName: "zoomOut"
                width: 16
                height: 16
                enabled: zoomButton.enabled
                Image {
                    anchors.fill: parent
                    source: "qrc:/Tessik/Window/Main/images/zoom-out_32x32.png"
                }
                Pointable {
                    onClicked: {
                        if (UvcController.zoom - UvcController.zoomRange.step >= UvcController.zoomRange.min) {
                            UvcController.zoom = UvcController.zoom - UvcController.zoomRange.step
                            ConfigController.profileChanged()
                        }
                    }
                }
            }
            Item { width: 12; height: 1 }
            Text {
                objectName: "zoomValue"
                width: 16
                anchors.verticalCenter: parent.verticalCenter
                text: zoomButton.enabled ? UvcController.zoom : 0
                font.pixelSize: 12
                color: "#111115"
            }
            Item { width: 6; height: 1 }
            Item {
                objectName: "zoomIn"
                width: 16
                height: 16
                enabled: zoomButton.enabled
                Image {
                    anchors.fill: parent
                    source: "qrc:/Tessik/Window/Main/images/zoom-in_32x32.png"
                }
                Pointable {
                    onClicked: {
                        if (UvcController.zoom + UvcController.zoomRange.step <= UvcController.zoomRange.max) {
                            UvcController.zoom = UvcController.zoom + UvcController.zoomRange.step
                            ConfigController.profileChanged()
                        }
                    }
                }
            }
        }
    }
}
