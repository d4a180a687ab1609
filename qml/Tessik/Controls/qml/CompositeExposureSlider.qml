import QtQuick 2.15
import Tessik.Utils 0.1
import Tessik.ConfigController 0.1
import Tessik.Controls.UvcController 0.1
import Tessik.System.SonixController 0.1
import "utils"

// One exposure row for both modes. Auto edits the backlight compensation;
// Manual walks the exposure time over the lower half of the slider and the
// gain over the upper half.
ControlSlider {
    id: row

    property int toggleSelection: 0

    readonly property bool manual: toggleSelection === 1
    // The camera's exposure control, in the platform's units (log2 seconds).
    readonly property real exposureMin: -6
    readonly property real exposureMax: -2
    readonly property real exposureStep: 1
    readonly property var backlightRange: UvcController.backlightRange
    readonly property real backlightWidth: backlightRange.max - backlightRange.min

    function applyComposite(v) {
        var e = Math.min(v, 50) / 50
        var g = Math.max(v - 50, 0) / 50
        var steps = Math.floor(e * (exposureMax - exposureMin) / exposureStep + 0.5)
        UvcController.exposure = steps * exposureStep + exposureMin
        UvcController.gain = g * 50
    }

    name: manual ? "Exposure Time" : "Exposure Level"

    slider.from: manual ? 0 : backlightRange.min
    slider.to: manual ? 100 : backlightRange.max
    slider.stepSize: manual ? 1 : backlightRange.step
    slider.recFrom: manual ? 50 : 5 * backlightWidth / 17
    slider.recTo: manual ? 70 : 10 * backlightWidth / 17
    slider.value: manual ? (UvcController.exposure - exposureMin) / (exposureMax - exposureMin) * 50 + UvcController.gain
                         : UvcController.backlight
    slider.leftColor: "#272727"
    slider.rightColor: "#E7E7E7"
    // The auto exposure does not disable it: in Auto it edits the backlight.
    slider.enabled: SonixController.available

    Connections {
        target: row.slider
        function onMoved() {
            if (row.manual)
                row.applyComposite(row.slider.value)
            else
                UvcController.backlight = row.slider.value
            ConfigController.profileChanged()
        }
    }

    rightDelegate: Item {
        width: selector.width
        height: 24

        MultiToggle {
            id: selector
            objectName: "modeSelector"
            anchors.verticalCenter: parent.verticalCenter
            selection: UvcController.exposureAuto ? 0 : 1
            enabled: SonixController.available
            model: [
                {
                    text: "Auto",
                    trigger: function () {
                        UvcController.exposureAuto = true
                        UvcController.exposureAutoFace = false
                        ConfigController.profileChanged()
                    }
                },
                {
                    text: "Manual",
                    trigger: function () {
                        UvcController.exposureAuto = false
                        ConfigController.profileChanged()
                    }
                }
            ]
            // A Loader makes this in a context of its own; the lint cannot follow ids there.
            onSelectionChanged: row.toggleSelection = selection // qmllint disable unqualified
            Component.onCompleted: row.toggleSelection = selection // qmllint disable unqualified
        }
    }
}
