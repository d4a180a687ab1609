import QtQuick 2.15

// The bold heading of a block of device facts.
Text {
    property string header: ""
    property int fontSize: 11

    width: parent ? parent.width : implicitWidth
    text: header
    textFormat: Text.PlainText
    font.pixelSize: fontSize
    font.bold: true
    color: "#111115"
}
