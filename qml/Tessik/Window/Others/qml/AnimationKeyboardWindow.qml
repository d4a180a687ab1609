import QtQuick 2.15
import Tessik 0.1
import Tessik.Utils 0.1
import Tessik.Window.WindowController 0.1

// A small palette near the tray corner whose buttons play an animation in the
// virtual camera's picture. Opened by hand it goes back to the corner; opened
// by the program it stays where the user last left it.
TessikWindow {
    id: root

    staticWidth: 206
    staticHeight: 119
    title: "Tessik - Animation Keyboard"
    name: "animation keyboard window"

    readonly property var animations: [
        { "emoji": "👏", "name": "clapping_hands", "tooltip": "Clapping Hands" },
        { "emoji": "👍", "name": "thumbs_up", "tooltip": "Thumb Up" },
        { "emoji": "👌", "name": "ok_hand", "tooltip": "OK Hand" },
        { "emoji": "💖", "name": "red_heart", "tooltip": "Red Heart" },
        { "emoji": "💯", "name": "hundred_points", "tooltip": "Hundred Points" },
        { "emoji": "😥", "name": "crying_face", "tooltip": "Crying Face" },
        { "emoji": "😍", "name": "smiling_face_with_heart_eyes", "tooltip": "Smiling Face with Heart Eyes" },
        { "emoji": "🥳", "name": "partying_face", "tooltip": "Partying Face" },
        { "emoji": "😷", "name": "mask", "tooltip": "Mask" }
    ]

    // Near the tray corner of the main window's screen (its available area).
    function place() {
        const screen = WindowController.main
        x = screen.screenX + screen.screenWidth - width - 64
        y = screen.screenY + screen.screenHeight - height - 24
    }

    Component.onCompleted: {
        flags = flags | Qt.WindowStaysOnTopHint
        place()
        WindowController.animationKeyboard.manualOpened.connect(place)
    }
    Component.onDestruction: WindowController.animationKeyboard.manualOpened.disconnect(place)

    backgroundDelegate: Item {
        Item {
            objectName: "dragHandle"
            anchors.top: parent.top
            anchors.topMargin: 9
            anchors.left: parent.left
            anchors.right: parent.right
            height: 12

            Grid {
                anchors.centerIn: parent
                columns: 10
                rows: 2
                spacing: 3

                Repeater {
                    model: 20

                    Rectangle {
                        width: 2
                        height: 2
                        radius: 1
                        color: "#40111115"
                    }
                }
            }
        }
    }

    Grid {
        anchors.centerIn: parent
        // The content sits below the close dot; the grid centres in the window.
        anchors.verticalCenterOffset: -parent.y / 2
        columns: 5
        spacing: 6

        Repeater {
            model: root.animations

            RectangleButton {
                required property var modelData
                objectName: "animation_" + modelData.name
                width: 32
                height: 32
                radius: 8
                color: "#10111115"
                pointable.hoverEnabled: true
                tooltipText: modelData.tooltip

                Text {
                    anchors.centerIn: parent
                    text: parent.modelData.emoji
                    // Named, or fontconfig answers some of them from an outline font.
                    font.family: "Noto Color Emoji"
                    font.pixelSize: 14
                }

                onClicked: App.broadcast("animation", "show", JSON.stringify(modelData.name))
            }
        }

        RectangleButton {
            objectName: "requestAnimation"
            width: 32
            height: 32
            radius: 8
            color: "#10111115"
            pointable.hoverEnabled: true
            tooltipText: "Request a Tessik Animation"

            Text {
                anchors.centerIn: parent
                text: "+"
                font.pixelSize: 18
                font.weight: Font.Bold
                color: "#80111115"
            }

            onClicked: Qt.openUrlExternally(App.feedback.getMailUrl("Request a Tessik Animation", ""))
        }
    }
}
