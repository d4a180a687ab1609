import QtQuick 2.15
import Tessik.Popup 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1

// The graphics card the effects run on. A change takes effect after a
// restart, which the popup asks for.
BaseSetting {
    id: setting

    // The bus's list of {id, name}; anything else, or an entry without a
    // text name, counts as no list.
    readonly property var options: {
        var parsed
        try {
            parsed = JSON.parse(SystemController.gpusJson)
        } catch (e) {
            return []
        }
        if (!Array.isArray(parsed))
            return []
        return parsed.filter(function (gpu) {
            return gpu !== null && typeof gpu === "object" && typeof gpu.name === "string"
        })
    }
    readonly property string shown: {
        var current = SystemController.gpuId
        var found = options.find(function (gpu) { return String(gpu.id) === current })
        return found ? found.name : "Unknown GPU"
    }

    function choose(name) {
        var found = options.find(function (gpu) { return gpu.name === name })
        if (!found) {
            console.error("unknown option: " + name)
            return
        }
        var id = String(found.id)
        if (id !== SystemController.gpuId) {
            SystemController.gpuId = id
            PopupController.showPopup("gpu_is_changed")
        }
    }

    name: "GPU"

    delegate: PlainComboBox {
        id: combo

        readonly property var setting: parent ? parent.parent : null

        width: 150
        height: 29
        model: combo.setting ? combo.setting.options.map(function (gpu) { return gpu.name }) : []
        selection: combo.setting ? combo.setting.shown : ""
        onSelected: function (value) {
            combo.setting.choose(value)
        }
    }
}
