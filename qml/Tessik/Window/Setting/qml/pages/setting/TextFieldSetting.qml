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
        id: area

        readonly property var setting: parent ? parent.parent : null

        width: 232
        height: 26

        TextField {
            id: field
            objectName: "field"
            anchors.right: parent.right
            width: 232
            height: 26
            verticalAlignment: TextInput.AlignVCenter
            text: area.setting ? area.setting.content : ""
            placeholderText: area.setting ? area.setting.placeholder : ""
            font.pixelSize: 12
            color: enabled ? "#111115" : "#C5C5C5"
            background: Rectangle {
                radius: 6
                color: "transparent"
                border.width: 1
                border.color: field.enabled ? "#7B7B83" : "#C5C5C5"
            }

            onTextChanged: {
                if (!area.setting)
                    return
                area.setting.content = text
                area.setting.changed()
            }
            onAccepted: {
                area.setting.content = text
                area.setting.submit()
                area.setting.forceActiveFocus()
            }
            onActiveFocusChanged: {
                if (!activeFocus && area.setting) {
                    area.setting.content = text
                    area.setting.submit()
                }
            }

            // An owner that writes `content` (a value from elsewhere) is shown
            // at once, also after the user typed.
            Connections {
                target: area.setting
                function onContentChanged() {
                    if (field.text !== area.setting.content)
                        field.text = area.setting.content
                }
            }
        }
    }
}
