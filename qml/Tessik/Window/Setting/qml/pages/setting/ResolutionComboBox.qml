import QtQuick 2.15
import Tessik.System 0.1
import Tessik.Utils 0.1
import Tessik.Window.WindowController 0.1

// The resolution the AI effects run at. The camera's list is cut to the three
// supported sizes (and the current one, whatever it is), smallest first;
// anything above 720 lines goes through the resolution warning first.
BaseSetting {
    id: setting

    readonly property var fixed: ["1280 x 720", "1920 x 1080", "3840 x 2160"]
    readonly property var options: optionsFor(RawController.rawId, RawController.info,
                                              RawController.info ? RawController.info.resolutions : "",
                                              RawController.resolution)
    readonly property string shown: options.indexOf(RawController.resolution) >= 0
                                    ? RawController.resolution
                                    : (options.length > 0 ? options[0] : "Unknown Resolution")

    // The number before ("width") or after ("height") the "x".
    function sizePart(text, index) {
        var parts = String(text).split("x")
        return parts.length > index ? parseInt(parts[index], 10) : NaN
    }

    function optionsFor(rawId, info, resolutions, current) {
        if (rawId === "" || !info)
            return []
        var kept = String(resolutions).split(":").filter(function (entry) {
            return fixed.indexOf(entry) >= 0 || (entry !== "" && entry === current)
        })
        kept.sort(function (a, b) {
            return (sizePart(a, 1) - sizePart(b, 1)) || (sizePart(a, 0) - sizePart(b, 0))
        })
        return kept
    }

    // A current resolution missing from the list: the first entry is offered
    // as the one to apply, the applied one stays as it is. Without a camera
    // there is no list to miss it from, which is no news for the log.
    function checkSelection() {
        var current = RawController.resolution
        if (options.indexOf(current) >= 0 || RawController.rawId === "" || !RawController.info)
            return
        if (options.length > 0) {
            console.warn("unknown resolution: " + current + ", revert to index 0")
            RawController.pendingResolution = options[0]
        } else {
            console.warn("unknown resolution: " + current)
        }
    }

    function choose(value) {
        if (sizePart(value, 1) > 720) {
            RawController.pendingResolution = value
            WindowController.resolutionWarning.open()
        } else {
            RawController.resolution = value
        }
    }

    name: "AI Effects Resolution"
    onOptionsChanged: checkSelection()
    Component.onCompleted: checkSelection()

    delegate: PlainComboBox {
        id: combo

        readonly property var setting: parent ? parent.parent : null

        width: 150
        height: 29
        model: combo.setting ? combo.setting.options : []
        selection: combo.setting ? combo.setting.shown : ""
        onSelected: function (value) {
            combo.setting.choose(value)
        }
    }
}
