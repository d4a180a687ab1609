import QtQuick 2.15
import QtQuick.Controls 2.15

// A one-line text row. Every keystroke lands in `content` with `changed`;
// Enter and leaving the field also `submit`.
BaseSetting {
    id: row

    property string content: ""
    property string placeholder: ""

    signal changed()
    signal submit()

    delegate: Item {
        width: 232
        height: 26

        TextField {
            id: field
            objectName: "field"
            anchors.right: parent.right
            width: 232
            height: 26
            verticalAlignment: TextInput.AlignVCenter
            text: row.content
            placeholderText: row.placeholder
            font.pixelSize: 12
            color: enabled ? "#111115" : "#C5C5C5"
            background: Rectangle {
                radius: 6
                color: "transparent"
                border.width: 1
                border.color: field.enabled ? "#7B7B83" : "#C5C5C5"
            }

            onTextChanged: {
                row.content = text
                row.changed()
            }
            onAccepted: {
                row.content = text
                row.submit()
                row.forceActiveFocus()
            }
            onActiveFocusChanged: {
                if (!activeFocus) {
                    row.content = text
                    row.submit()
                }
            }

            // An owner that writes `content` (a value from elsewhere) is shown
            // at once, also after the user typed.
            Connections {
                target: row
                function onContentChanged() {
                    if (field.text !== row.content)
                        field.text = row.content
                }
            }
        }
    }
}
