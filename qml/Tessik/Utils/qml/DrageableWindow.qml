import QtQuick 2.15

// A borderless window that the user moves by dragging any free spot of it.
BorderlessWindow {
    id: window

    // Declared before any content, so content on top takes its own clicks.
    MouseArea {
        anchors.fill: parent
        onPositionChanged: {
            if (pressed)
                window.startSystemMove()
        }
    }
}
