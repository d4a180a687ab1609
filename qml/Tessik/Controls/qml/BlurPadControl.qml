import QtQuick 2.15
import Tessik.Utils 0.1
import Tessik.ConfigController 0.1
import Tessik.Controls.BlurController 0.1
import Tessik.System.SonixController 0.1

// A minus/value/plus stepper of the blur mask padding that never leaves its range.
Item {
    id: root

    property string name: "Blur Padding"

    readonly property var paddingRange: BlurController.maskPaddingRange

    implicitHeight: 26

    Text {
        id: label
        width: 170
        anchors.verticalCenter: parent.verticalCenter
        text: root.name
        font.pixelSize: 14
        color: "#111115"
    }

    Rectangle {
        id: box
        objectName: "box"
        anchors.left: label.right
        anchors.right: parent.right
        anchors.rightMargin: 40
        height: parent.height
        radius: 4
        border.width: 1
        border.color: enabled ? "#111115" : "#C5C5C5"
        enabled: SonixController.available

        ColoredImage {
            id: minus
            objectName: "minus"
            anchors.left: parent.left
            anchors.leftMargin: 5
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            source: "qrc:/Tessik/Controls/images/subtract.png"
            color: enabled ? "#111115" : "#C5C5C5"
            enabled: BlurController.maskPadding > root.paddingRange.min

            Pointable {
                onClicked: {
                    BlurController.maskPadding = Math.max(BlurController.maskPadding - 1, root.paddingRange.min)
                    ConfigController.profileChanged()
                }
            }
        }

        Text {
            objectName: "value"
            anchors.centerIn: parent
            text: BlurController.maskPadding + "px"
            font.pixelSize: 12
            color: box.enabled ? "#000000" : "#C5C5C5"
        }

        ColoredImage {
            id: plus
            objectName: "plus"
            anchors.right: parent.right
            anchors.rightMargin: 5
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            source: "qrc:/Tessik/Controls/images/add.png"
            color: enabled ? "#111115" : "#C5C5C5"
            enabled: BlurController.maskPadding < root.paddingRange.max

            Pointable {
                onClicked: {
                    BlurController.maskPadding = Math.min(BlurController.maskPadding + 1, root.paddingRange.max)
                    ConfigController.profileChanged()
                }
            }
        }
    }
}
