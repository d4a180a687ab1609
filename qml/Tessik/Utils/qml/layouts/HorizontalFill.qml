import QtQuick 2.15

// A full-width transparent strip as tall as its children (with a colour and
// height 1, a separator line).
Rectangle {
    anchors.left: parent.left
    anchors.right: parent.right
    height: childrenRect.height
    color: "transparent"
}
