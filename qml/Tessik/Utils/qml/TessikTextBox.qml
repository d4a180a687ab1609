pragma ComponentBehavior: Bound
import QtQuick 2.15
import QtQuick.Controls 2.15

// A single-line text input with a placeholder and a blinking cursor. `text`
// follows the field; owners preset the field through `textField.text`.
Rectangle {
    id: box

    property string placeholderText: ""
    property string text: ""
    property int echoMode: TextInput.Normal
    property bool allowSpaces: true
    property bool readOnly: false
    property color textColor: "#111115"
    property color cursorColor: "#111115"
    property alias textField: field

    radius: 4
    border.width: 1
    border.color: "#7B7B83"
    color: readOnly ? "#ebebe4" : "transparent"

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.IBeamCursor
        onClicked: field.forceActiveFocus()
    }

    Item {
        anchors.fill: parent
        anchors.leftMargin: 16

        Text {
            objectName: "placeholder"
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: 14
            color: "#7B7B83"
            text: box.placeholderText
            visible: box.text === ""
        }

        TextField {
            id: field
            width: parent.width
            anchors.verticalCenter: parent.verticalCenter
            background: Item {}
            font.pixelSize: 14
            color: box.textColor
            echoMode: box.echoMode
            readOnly: box.readOnly

            cursorDelegate: Rectangle {
                id: cursor
                width: field.cursorRectangle.width
                height: field.cursorRectangle.height
                color: box.cursorColor
                visible: false

                Timer {
                    interval: 600
                    repeat: true
                    running: field.cursorVisible
                    onTriggered: cursor.visible = !cursor.visible
                    onRunningChanged: cursor.visible = running
                }
            }

            onTextChanged: {
                if (!box.allowSpaces && text.indexOf(" ") >= 0) {
                    text = text.replace(/ /g, "")
                    return
                }
                box.text = text
            }
        }
    }
}
