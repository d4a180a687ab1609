pragma ComponentBehavior: Bound
import QtQuick 2.15
import Tessik.Utils 0.1
import Tessik.ConfigController 0.1
import Tessik.Controls.CameramanController 0.1
import Tessik.System.SonixController 0.1

// Where the auto-framing puts the face: three buttons, the nearest one to the
// current offset selected.
Item {
    id: root

    property string name: "Face Position"
    property var toggles: [
        { name: "top", offsetY: 0.5, icon: "top.png", label: "Top of screen" },
        { name: "middle", offsetY: 0, icon: "middle.png", label: "Upper middle" },
        { name: "bottom", offsetY: -0.5, icon: "bottom.png", label: "In the middle" }
    ]

    // The first of equally near choices wins.
    readonly property var selectedToggle: {
        var offsetY = CameramanController.offsetY
        var best = toggles[0]
        for (var i = 1; i < toggles.length; ++i) {
            if (Math.abs(offsetY - toggles[i].offsetY) < Math.abs(offsetY - best.offsetY))
                best = toggles[i]
        }
        return best
    }

    implicitHeight: 26

    Text {
        anchors.top: parent.top
        anchors.left: parent.left
        text: root.name
        font.pixelSize: 14
        color: "#111115"
    }

    Text {
        objectName: "selectedLabel"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        text: root.selectedToggle.label + "."
        font.pixelSize: 8
        color: "#111115"
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 40
        anchors.verticalCenter: parent.verticalCenter
        height: 24
        spacing: 6
        layoutDirection: Qt.RightToLeft

        Repeater {
            model: root.toggles.length

            delegate: Rectangle {
                id: choiceButton

                required property int index
                readonly property var choice: root.toggles[index]
                readonly property bool selected: root.selectedToggle.name === choice.name

                objectName: "face_" + choice.name
                width: 42
                height: 24
                radius: 2
                enabled: SonixController.available
                color: !enabled ? "#C5C5C5" : selected ? "#111115" : "#E8E8E8"

                ColoredImage {
                    objectName: "icon"
                    anchors.fill: parent
                    source: "qrc:/Tessik/Controls/images/cameraman/" + choiceButton.choice.icon
                    color: choiceButton.selected || !choiceButton.enabled ? "#FEFEFE" : "#111115"
                }

                Pointable {
                    onClicked: {
                        CameramanController.offsetY = choiceButton.choice.offsetY
                        ConfigController.profileChanged()
                    }
                }
            }
        }
    }
}
