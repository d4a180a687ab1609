import QtQuick 2.15

// A full-height transparent strip as wide as its children.
Rectangle {
    anchors.top: parent.top
    anchors.bottom: parent.bottom
    width: childrenRect.width
    color: "transparent"
}
