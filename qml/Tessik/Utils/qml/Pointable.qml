import QtQuick 2.15

// A pointer area over its parent that shows the hand while it takes clicks.
MouseArea {
    anchors.fill: parent
    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
}
