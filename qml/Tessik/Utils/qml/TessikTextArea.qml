import QtQuick 2.15
import QtQuick.Controls 2.15

// A scrollable multi-line text input.
Rectangle {
    id: area

    property alias placeholderText: edit.placeholderText
    property alias placeholderTextColor: edit.placeholderTextColor
    property alias text: edit.text
    property alias textColor: edit.color
    property var wrapMode: TextEdit.Wrap

    border.width: 1
    border.color: "#c5c5c5"
    radius: 4

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.topMargin: 11
        anchors.rightMargin: 2
        anchors.bottomMargin: 2
        clip: true
        flickableDirection: Flickable.VerticalFlick
        contentWidth: width
        contentHeight: edit.implicitHeight

        TextArea.flickable: TextArea {
            id: edit
            selectByMouse: true
            background: null
            wrapMode: area.wrapMode
            placeholderText: "Enter text here"
            placeholderTextColor: "gray"
            color: "#111115"
        }

        ScrollBar.vertical: ScrollBar {
            id: verticalBar
        }
        ScrollBar.horizontal: ScrollBar {
            width: flick.width - verticalBar.width
        }
    }
}
