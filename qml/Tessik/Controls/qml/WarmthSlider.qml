import QtQuick 2.15
import Tessik.ConfigController 0.1
import Tessik.Controls.AwbGainController 0.1
import Tessik.System.SonixController 0.1
import "utils"

// One slider for the colour temperature: red goes up exactly as far as blue
// goes down; green is left alone.
ControlSlider {
    id: row

    readonly property var gainRange: AwbGainController.range

    name: "Warmth"

    slider.from: gainRange.min
    slider.to: gainRange.max
    slider.stepSize: gainRange.step
    slider.recFrom: 120
    slider.recTo: 150
    slider.value: (AwbGainController.red + (gainRange.min + gainRange.max - AwbGainController.blue)) / 2
    slider.enabled: SonixController.available
    slider.gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0.0; color: "#4000B9C5" }
        GradientStop { position: 0.5; color: "#9BF08B2D" }
        GradientStop { position: 1.0; color: "#ECAE0F" }
    }

    Connections {
        target: row.slider
        function onMoved() {
            var v = row.slider.value
            AwbGainController.setGain(v, AwbGainController.green, row.gainRange.min + row.gainRange.max - v)
            ConfigController.profileChanged()
        }
    }
}
