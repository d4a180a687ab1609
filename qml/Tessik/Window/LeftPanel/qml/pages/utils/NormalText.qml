import QtQuick 2.15

// The body text of the left-panel pages.
Text {
    font.pixelSize: 12
    lineHeightMode: Text.FixedHeight
    lineHeight: 20
    color: "#000000"
}
