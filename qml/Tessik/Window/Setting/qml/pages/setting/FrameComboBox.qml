import QtQuick 2.15
import Tessik.Controls 0.1
import Tessik.Utils 0.1

// The decorative frame drawn around the picture, by its overlay id.
BaseSetting {
    id: setting

    readonly property var frames: [
        { text: "None", id: "None" },
        { text: "Cinematic - Black", id: "Black" },
        { text: "Cinematic - White", id: "White" },
        { text: "Cinematic - Red", id: "Red" },
        { text: "Ukraine Flag", id: "Ukraine" },
        { text: "USA Flag", id: "USA" },
        { text: "4th of July", id: "FourthJuly" },
        { text: "Mother's Day", id: "MotherDay" },
        { text: "Minimal Art - Black", id: "MinimalArtBlack" },
        { text: "Minimal Art - Gold", id: "MinimalArtGold" }
    ]
    readonly property string shown: {
        var path = OverlayController.framePath
        var found = frames.find(function (frame) { return frame.id === path })
        return found ? found.text : "Unknown Frame"
    }

    function choose(text) {
        var found = frames.find(function (frame) { return frame.text === text })
        if (!found) {
            console.error("unknown option: " + text)
            return
        }
        OverlayController.framePath = found.id
    }

    name: "Video Frame"

    delegate: PlainComboBox {
        id: combo

        readonly property var setting: parent ? parent.parent : null

        width: 150
        height: 29
        model: combo.setting ? combo.setting.frames.map(function (frame) { return frame.text }) : []
        selection: combo.setting ? combo.setting.shown : ""
        onSelected: function (value) {
            combo.setting.choose(value)
        }
    }
}
