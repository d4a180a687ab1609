import QtQuick 2.15
import Tessik.AuthController 0.1
import Tessik.AuthState 0.1
import Tessik.Controls.AudioController 0.1
import Tessik.Controls.AwbGainController 0.1
import Tessik.Controls.BlurController 0.1
import Tessik.Controls.CameramanController 0.1
import Tessik.Controls.ColorGradingController 0.1
import Tessik.Controls.SharpenController 0.1
import Tessik.Controls.UvcController 0.1
import Tessik.System.RawController 0.1
import Tessik.System.SonixController 0.1
import "utils"

// The ready-made control rows. Owners load a member with a Loader and may
// relabel the loaded row through its `name`.
Item {
    id: controls

    readonly property string uhd: "3840 x 2160"
    readonly property bool inTutorial: AuthController.state === AuthState.Tutorial

    // In the tutorial the framing rows take the picture over from the plain zoom.
    function startTutorialFraming() {
        if (!inTutorial)
            return
        UvcController.zoom = 0
        CameramanController.toggle = true
    }

    // A row that hands each user move to its `userMoved` handler, before the
    // profile is flagged as edited.
    component WritingRow: AppControlSlider {
        id: writingRow

        signal userMoved(real value)

        Connections {
            target: writingRow.slider
            function onMoved() {
                writingRow.userMoved(writingRow.slider.value)
            }
        }
    }

    property Component compositeExposureSlider: CompositeExposureSlider {}
    property Component whiteBalanceSlider: WhiteBalanceSlider {}
    property Component warmthSlider: WarmthSlider {}

    property Component exposureSlider: WritingRow {
        name: "Exposure Time"
        range: UvcController.exposureRange
        slider.value: UvcController.exposure
        slider.enabled: SonixController.available && !UvcController.exposureAuto
        onUserMoved: function (value) {
            UvcController.exposure = value
        }
    }

    property Component gainSlider: WritingRow {
        name: "Gain"
        range: UvcController.gainRange
        slider.value: UvcController.gain
        slider.enabled: SonixController.available && !UvcController.exposureAuto
        onUserMoved: function (value) {
            UvcController.gain = value
        }
    }

    property Component awbRedSlider: WritingRow {
        name: "AWB - Red"
        range: AwbGainController.range
        slider.value: AwbGainController.red
        slider.leftColor: "#40FF3203"
        slider.rightColor: "#FF3203"
        onUserMoved: function (value) {
            AwbGainController.red = value
        }
    }

    property Component awbGreenSlider: WritingRow {
        name: "AWB - Green"
        range: AwbGainController.range
        slider.value: AwbGainController.green
        slider.leftColor: "#4045DE4C"
        slider.rightColor: "#45DE4C"
        onUserMoved: function (value) {
            AwbGainController.green = value
        }
    }

    property Component awbBlueSlider: WritingRow {
        name: "AWB - Blue"
        range: AwbGainController.range
        slider.value: AwbGainController.blue
        slider.leftColor: "#40454CDE"
        slider.rightColor: "#454CDE"
        onUserMoved: function (value) {
            AwbGainController.blue = value
        }
    }

    property Component saturationSlider: WritingRow {
        name: "Saturation"
        range: UvcController.saturationRange
        slider.value: UvcController.saturation
        slider.recFrom: 60
        slider.recTo: 75
        slider.leftColor: "#5F5C5C"
        slider.rightColor: "#FF3203"
        onUserMoved: function (value) {
            UvcController.saturation = value
        }
    }

    property Component hueSlider: WritingRow {
        name: "Hue"
        range: UvcController.hueRange
        slider.value: UvcController.hue
        slider.recFrom: 0
        slider.recTo: 10
        slider.gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: "#40A900C5" }
            GradientStop { position: 0.5; color: "#9BF08B2D" }
            GradientStop { position: 1.0; color: "#00904B" }
        }
        onUserMoved: function (value) {
            UvcController.hue = value
        }
    }

    property Component brightnessSlider: WritingRow {
        name: "Brightness"
        range: UvcController.brightnessRange
        slider.value: UvcController.brightness
        slider.recFrom: -5
        slider.recTo: 20
        onUserMoved: function (value) {
            UvcController.brightness = value
        }
    }

    property Component contrastSlider: WritingRow {
        name: "Contrast"
        range: UvcController.contrastRange
        slider.value: UvcController.contrast
        slider.recFrom: 30
        slider.recTo: 45
        onUserMoved: function (value) {
            UvcController.contrast = value
        }
    }

    property Component sharpnessSlider: WritingRow {
        name: "Raw Sharpness"
        range: UvcController.sharpnessRange
        slider.value: UvcController.sharpness
        slider.recFrom: 4
        slider.recTo: 6
        onUserMoved: function (value) {
            UvcController.sharpness = value
        }
    }

    property Component panSlider: WritingRow {
        name: "Pan"
        range: UvcController.panRange
        slider.value: UvcController.pan
        scaling: 0.1
        onUserMoved: function (value) {
            UvcController.pan = value
        }
    }

    property Component tiltSlider: WritingRow {
        name: "Tilt"
        range: UvcController.tiltRange
        slider.value: UvcController.tilt
        scaling: 0.1
        onUserMoved: function (value) {
            UvcController.tilt = value
        }
    }

    property Component rollSlider: WritingRow {
        name: "Roll"
        range: UvcController.rollRange
        slider.value: UvcController.roll
        onUserMoved: function (value) {
            UvcController.roll = value
        }
    }

    property Component zoomSlider: WritingRow {
        // A Loader makes this in a context of its own; the lint cannot follow ids there.
        name: RawController.resolution === controls.uhd ? "Zoom (Disabled on 4K)" : "Zoom" // qmllint disable unqualified
        range: UvcController.zoomRange
        slider.value: UvcController.zoom
        slider.recFrom: 3
        slider.recTo: 5
        // A Loader makes this in a context of its own; the lint cannot follow ids there.
        slider.enabled: SonixController.available && RawController.resolution !== controls.uhd // qmllint disable unqualified
        onUserMoved: function (value) {
            if (controls.inTutorial)
                CameramanController.toggle = false
            UvcController.zoom = value
        }
    }

    property Component cameramanZoomSlider: WritingRow {
        name: "Cameraman"
        range: CameramanController.zoomRange
        slider.value: CameramanController.zoom
        decimals: 1
        onUserMoved: function (value) {
            controls.startTutorialFraming()
            CameramanController.zoom = value
        }
    }

    property Component cameramanSpeedSlider: WritingRow {
        name: "Cameraman Speed"
        range: CameramanController.speedRange
        slider.value: CameramanController.speed
        slider.recFrom: 1
        slider.recTo: 2
        decimals: 1
        onUserMoved: function (value) {
            controls.startTutorialFraming()
            CameramanController.speed = value
        }
    }

    property Component cameramanOffsetXSlider: WritingRow {
        name: "Cameraman Offset X"
        range: CameramanController.offsetXRange
        slider.value: CameramanController.offsetX
        decimals: 1
        onUserMoved: function (value) {
            CameramanController.offsetX = value
        }
    }

    property Component cameramanOffsetYSlider: WritingRow {
        name: "Cameraman Offset Y"
        range: CameramanController.offsetYRange
        slider.value: CameramanController.offsetY
        decimals: 1
        onUserMoved: function (value) {
            CameramanController.offsetY = value
        }
    }

    property Component blurIterationSlider: WritingRow {
        name: "Blur"
        range: BlurController.iterationRange
        slider.value: BlurController.iteration
        slider.recFrom: 3
        slider.recTo: 6
        onUserMoved: function (value) {
            BlurController.toggle = true
            BlurController.iteration = value
        }
    }

    property Component blurEdgeSlider: WritingRow {
        name: "Blur Edge"
        range: BlurController.edgeStrengthRange
        slider.value: BlurController.edgeStrength
        slider.recFrom: 4
        slider.recTo: 8
        slider.enabled: SonixController.available && BlurController.iteration > 0
        onUserMoved: function (value) {
            BlurController.edgeStrength = value
        }
    }

    property Component blurRatioSlider: WritingRow {
        name: "Blur Ratio"
        range: BlurController.ratioRange
        slider.value: BlurController.ratio
        decimals: 2
        onUserMoved: function (value) {
            BlurController.ratio = value
        }
    }

    property Component blurMaskPaddingSlider: WritingRow {
        name: "Blur Padding"
        range: BlurController.maskPaddingRange
        slider.value: BlurController.maskPadding
        onUserMoved: function (value) {
            BlurController.maskPadding = value
        }
    }

    property Component sharpenRatioSlider: WritingRow {
        name: "Person Sharpness"
        range: SharpenController.ratioRange
        slider.value: SharpenController.ratio
        slider.recFrom: 6
        slider.recTo: 9
        decimals: 1
        onUserMoved: function (value) {
            SharpenController.ratio = value
        }
    }

    property Component curveGainSlider: WritingRow {
        name: "Curve Gain"
        range: ColorGradingController.curveGainRange
        slider.value: ColorGradingController.curveGain
        slider.recFrom: 0
        slider.recTo: 15
        onUserMoved: function (value) {
            ColorGradingController.curveGain = value
        }
    }

    property Component curveLiftSlider: WritingRow {
        name: "Curve Lift"
        range: ColorGradingController.curveLiftRange
        slider.value: ColorGradingController.curveLift
        slider.recFrom: -5
        slider.recTo: 5
        onUserMoved: function (value) {
            ColorGradingController.curveLift = value
        }
    }

    property Component curveOffsetSlider: WritingRow {
        name: "Curve Offset"
        range: ColorGradingController.curveOffsetRange
        slider.value: ColorGradingController.curveOffset
        slider.recFrom: -2
        slider.recTo: 2
        onUserMoved: function (value) {
            ColorGradingController.curveOffset = value
        }
    }

    property Component curveGammaSlider: WritingRow {
        name: "Curve Gamma"
        range: ColorGradingController.curveGammaRange
        slider.value: ColorGradingController.curveGamma
        slider.recFrom: -5
        slider.recTo: 5
        onUserMoved: function (value) {
            ColorGradingController.curveGamma = value
        }
    }

    property Component micVolumeSlider: WritingRow {
        name: "Microphone Volume"
        range: AudioController.inputVolumeRange
        slider.value: AudioController.inputVolume
        slider.recFrom: 80
        slider.recTo: 100
        onUserMoved: function (value) {
            AudioController.inputVolume = value
        }
    }
}
