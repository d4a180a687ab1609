import QtQuick 2.15
import Tessik.Utils 0.1
import Tessik.ConfigController 0.1
import Tessik.Controls.AwbGainController 0.1
import Tessik.Controls.UvcController 0.1
import Tessik.System.SonixController 0.1
import Tessik.Window.WindowController 0.1
import "utils"

// The white-balance row with its Auto/Manual selector. Going back to Auto
// after a colour-card run also undoes what the run tuned.
ControlSlider {
    id: row

    property bool usedColorCard: false

    function noteColorCardRun() {
        if (WindowController.colorCorrectionStarted)
            usedColorCard = true
    }

    name: "White Balance"

    slider.from: UvcController.whitebalanceRange.min
    slider.to: UvcController.whitebalanceRange.max
    slider.stepSize: UvcController.whitebalanceRange.step
    slider.value: UvcController.whitebalance
    slider.enabled: SonixController.available && !UvcController.whitebalanceAuto
    slider.gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0.0; color: "#73CDFF" }
        GradientStop { position: 0.2; color: "#8AEBFC" }
        GradientStop { position: 0.4; color: "#AEFFF9" }
        GradientStop { position: 0.6; color: "#FFD12E" }
        GradientStop { position: 0.8; color: "#FF8F02" }
        GradientStop { position: 1.0; color: "#FE2A02" }
    }

    Component.onCompleted: WindowController.colorCorrectionStartedChanged.connect(row.noteColorCardRun)
    Component.onDestruction: WindowController.colorCorrectionStartedChanged.disconnect(row.noteColorCardRun)

    Connections {
        target: row.slider
        function onMoved() {
            UvcController.whitebalance = row.slider.value
            ConfigController.profileChanged()
        }
    }

    rightDelegate: MultiToggle {
        objectName: "modeSelector"
        selection: UvcController.whitebalanceAuto ? 0 : 1
        enabled: SonixController.available
        model: [
            {
                text: "Auto",
                trigger: function () {
                    UvcController.whitebalanceAuto = true
                    if (row.usedColorCard) {
                        AwbGainController.green = 128
                        UvcController.hue = 6
                        row.usedColorCard = false
                    }
                    ConfigController.profileChanged()
                }
            },
            {
                text: "Manual",
                trigger: function () {
                    UvcController.whitebalanceAuto = false
                    ConfigController.profileChanged()
                }
            }
        ]
    }
}
