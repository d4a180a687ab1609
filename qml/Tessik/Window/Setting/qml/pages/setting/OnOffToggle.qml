import QtQuick 2.15
import Tessik.Utils 0.1

// A No/Yes row. Picking a segment sets `value`; owners that follow a
// property keep the row on it with a Binding, which survives the pick.
BaseSetting {
    id: row

    property bool value: false

    delegate: Item {
        id: area

        readonly property var setting: parent ? parent.parent : null

        width: 150
        height: 29

        MultiToggle {
            objectName: "toggle"
            anchors.centerIn: parent
            height: 20
            selection: area.setting && area.setting.value ? 1 : 0
            model: [
                { text: "No", trigger: function () { area.setting.value = false } },
                { text: "Yes", trigger: function () { area.setting.value = true } }
            ]
        }
    }
}
