import QtQuick 2.15
import Tessik 0.1
import Tessik.Window.Controller 0.1
import Tessik.Utils 0.1

// The framed window of the program: a white rounded frame, the close dot,
// optional delegates behind and in front of the content, and Ctrl+W.
DrageableWindow {
    id: window

    property string name: title + " window"
    property Component backgroundDelegate: null
    property Component foregroundDelegate: null
    property Component systemDelegate: Item {
        height: childrenRect.height
        CircularButton {
            objectName: "closeDot"
            size: 12
            color: "#EB6B63"
            // Only this window: Ctrl+W is the way to hide them all.
            // A Loader makes this in a context of its own; the lint cannot follow ids there.
            onClicked: window.hide() // qmllint disable unqualified
        }
    }
    default property alias content: contentArea.data

    onWidthChanged: App.debugLog(name + " width changed to " + width)
    onHeightChanged: App.debugLog(name + " height changed to " + height)
    onVisibleChanged: App.debugLog((visible ? "showing" : "hiding") + " " + name)

    Shortcut {
        sequence: "Ctrl+W"
        onActivated: WindowController.close()
    }

    Rectangle {
        id: frame
        anchors.fill: parent
        color: "#FEFEFE"
        radius: 12
        border.color: "#E8E8E8"
        border.width: 1

        Loader {
            anchors.fill: parent
            sourceComponent: window.backgroundDelegate
        }

        Loader {
            id: systemLoader
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.topMargin: 9
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            sourceComponent: window.systemDelegate
        }

        Item {
            id: contentArea
            objectName: "contentArea"
            anchors.top: systemLoader.bottom
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
        }

        // Keeps the rounded border above whatever the content draws.
        Rectangle {
            anchors.fill: parent
            color: "transparent"
            radius: 12
            border.color: "#E8E8E8"
            border.width: 1
        }

        Loader {
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            sourceComponent: window.foregroundDelegate
        }
    }
}
