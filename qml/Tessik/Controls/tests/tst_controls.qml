import QtQuick 2.15
import QtTest 1.2
import Tessik.Testing 0.1
import Tessik.AuthController 0.1
import Tessik.AuthState 0.1
import Tessik.ConfigController 0.1
import Tessik.Controls.AudioController 0.1
import Tessik.Controls.AwbGainController 0.1
import Tessik.Controls.BlurController 0.1
import Tessik.Controls.CameramanController 0.1
import Tessik.Controls.ColorGradingController 0.1
import Tessik.Controls.SharpenController 0.1
import Tessik.Controls.UvcController 0.1
import Tessik.System.RawController 0.1
import Tessik.System.SonixController 0.1
import Tessik.Window.WindowController 0.1
import Tessik.Controls 0.1

// The control rows against the controllers, over the scripted bus.
Item {
    id: root
    width: 500
    height: 600

    Controls { id: controls }

    TestCase {
        id: testCase
        name: "Controls"
        when: windowShown

        SignalSpy { id: profileSpy; target: ConfigController; signalName: "profileChanged" }

        readonly property var controllers: ({
            UvcController: UvcController, AwbGainController: AwbGainController, BlurController: BlurController,
            CameramanController: CameramanController, SharpenController: SharpenController,
            ColorGradingController: ColorGradingController, AudioController: AudioController
        })

        function initTestCase() {
            Harness.takeWarnings()
            Harness.watch(UvcController, "uvc.")
            Harness.watch(AwbGainController, "awb.")
            Harness.watch(BlurController, "blur.")
            Harness.watch(CameramanController, "cameraman.")
            Harness.watch(ConfigController, "config.")
            Harness.takeTrace()
        }

        function init() {
            // Ranges wide enough for every row to move.
            Harness.inject("uvc.uvc_info", JSON.stringify({
                backlight: { min: 0, max: 8, step: 1 }, brightness: { min: -64, max: 64, step: 1 },
                contrast: { min: 0, max: 100, step: 1 }, gain: { min: 0, max: 100, step: 1 },
                hue: { min: -180, max: 180, step: 1 }, pan: { min: -1800, max: 1800, step: 10 },
                roll: { min: -180, max: 180, step: 1 }, saturation: { min: 0, max: 100, step: 1 },
                sharpness: { min: 0, max: 7, step: 1 }, tilt: { min: -1800, max: 1800, step: 10 },
                whitebalance: { min: 3500, max: 7000, step: 10 }, zoom: { min: 0, max: 10, step: 1 }
            }))
            Harness.inject("sonix.awb_gain_info", JSON.stringify({ min: 0, max: 200, step: 1 }))
            Harness.inject("image_pipe.cameraman_info", JSON.stringify({
                zoom: { min: 0, max: 10, step: 0.1 }, speed: { min: 0, max: 3, step: 0.1 },
                offset_x: { min: -1, max: 1, step: 0.1 }, offset_y: { min: -1, max: 1, step: 0.1 }
            }))
            Harness.inject("image_pipe.blur_info", JSON.stringify({
                iteration: { min: 0, max: 10, step: 1 }, edge_strength: { min: 0, max: 10, step: 1 },
                ratio: { min: 0, max: 1, step: 0.01 }, mask_padding: { min: -2, max: 5, step: 1, current: 0 }
            }))
            Harness.setAvailable(true)
            AuthController.state = AuthState.Main
            RawController.resolution = "1280 x 720"
            Harness.takeTrace()
            profileSpy.clear()
        }

        function cleanup() {
            Harness.setAvailable(true)
            compare(Harness.takeWarnings(), [])
        }

        function row(member) {
            var item = createTemporaryObject(controls[member], root, { width: 348 })
            verify(item, member)
            return item
        }

        // The entries of the trace that are among the names given, in order.
        function traced(names) {
            return Harness.takeTrace().filter(function (entry) { return names.indexOf(entry) >= 0 })
        }

        function segment(item, index) {
            return findChild(findChild(item, "modeSelector"), "segment" + index)
        }

        function test_composite_manual_move_data() {
            return [
                { tag: "0", v: 0, exposure: -6, gain: 0 },
                { tag: "6", v: 6, exposure: -6, gain: 0 },
                { tag: "7", v: 7, exposure: -5, gain: 0 },
                { tag: "25", v: 25, exposure: -4, gain: 0 },
                { tag: "50", v: 50, exposure: -2, gain: 0 },
                { tag: "51", v: 51, exposure: -2, gain: 1 },
                { tag: "80", v: 80, exposure: -2, gain: 30 },
                { tag: "100", v: 100, exposure: -2, gain: 50 },
            ]
        }
        function test_composite_manual_move(data) {
            UvcController.exposureAuto = false
            UvcController.exposure = data.v < 30 ? -2 : -6
            UvcController.gain = 20
            var item = row("compositeExposureSlider")
            compare(item.name, "Exposure Time")
            profileSpy.clear()
            Harness.move(item.slider, data.v)
            compare(UvcController.exposure, data.exposure)
            fuzzyCompare(UvcController.gain, data.gain, 1e-9)
            compare(profileSpy.count, 1)
        }

        function test_composite_manual_shows_data() {
            return [
                { tag: "(-4, 0)", exposure: -4, gain: 0, shown: 25 },
                { tag: "(-2, 30)", exposure: -2, gain: 30, shown: 80 },
            ]
        }
        function test_composite_manual_shows(data) {
            UvcController.exposureAuto = false
            var item = row("compositeExposureSlider")
            UvcController.exposure = data.exposure
            UvcController.gain = data.gain
            compare(item.slider.value, data.shown)
            compare(item.slider.recFrom, 50)
            compare(item.slider.recTo, 70)
        }

        function test_composite_auto_edits_the_backlight() {
            UvcController.exposureAuto = true
            var item = row("compositeExposureSlider")
            compare(item.name, "Exposure Level")
            compare(item.slider.from, 0)
            compare(item.slider.to, 8)
            fuzzyCompare(item.slider.recFrom, 2.35, 0.01)
            fuzzyCompare(item.slider.recTo, 4.71, 0.01)
            verify(item.slider.enabled)
            Harness.move(item.slider, 5)
            compare(UvcController.backlight, 5)
            compare(profileSpy.count, 1)
        }

        function test_composite_mode_writes_data() {
            return [
                { tag: "Auto", from: false, segment: 0, order: ["uvc.exposureAutoChanged", "uvc.exposureAutoFaceChanged", "config.profileChanged"], auto: true },
                { tag: "Manual", from: true, segment: 1, order: ["uvc.exposureAutoChanged", "config.profileChanged"], auto: false },
            ]
        }
        function test_composite_mode_writes(data) {
            UvcController.exposureAuto = data.from
            UvcController.exposureAutoFace = true
            var item = row("compositeExposureSlider")
            compare(item.toggleSelection, data.from ? 0 : 1)
            Harness.takeTrace()
            mouseClick(segment(item, data.segment))
            compare(traced(["uvc.exposureAutoChanged", "uvc.exposureAutoFaceChanged", "config.profileChanged"]), data.order)
            compare(UvcController.exposureAuto, data.auto)
            compare(item.toggleSelection, data.segment)
            compare(item.name, data.auto ? "Exposure Level" : "Exposure Time")
        }

        function test_warmth() {
            AwbGainController.setGain(128, 128, 128)
            var item = row("warmthSlider")
            compare(item.slider.value, 100)
            compare(item.slider.recFrom, 120)
            compare(item.slider.recTo, 150)
            Harness.takeTrace()
            Harness.move(item.slider, 120)
            var sent = Harness.takeTrace().filter(function (entry) { return entry.indexOf("> sonix.awb_gain ") === 0 })
            compare(sent, ["> sonix.awb_gain {\"b_gain\":80,\"g_gain\":128,\"r_gain\":120}"])
            compare(profileSpy.count, 1)
            compare(AwbGainController.green, 128)
            compare(item.slider.value, 120)
        }

        function test_pixel_loss_data() {
            return [
                { tag: "off at 7", toggle: false, zoom: 7, loss: 0 },
                { tag: "off at 10", toggle: false, zoom: 10, loss: 0 },
                { tag: "on at 0", toggle: true, zoom: 0, loss: 0 },
                { tag: "on at 5", toggle: true, zoom: 5, loss: 6 },
                { tag: "on at 7", toggle: true, zoom: 7, loss: 12 },
                { tag: "on at 10", toggle: true, zoom: 10, loss: 25 },
                // A zoom outside the range counts as the range's nearer end.
                { tag: "on at -70", toggle: true, zoom: -70, loss: 0 },
                { tag: "on at 14", toggle: true, zoom: 14, loss: 25 },
            ]
        }
        function test_pixel_loss(data) {
            var item = createTemporaryObject(framing, root, { width: 348 })
            CameramanController.toggle = data.toggle
            CameramanController.zoom = data.zoom
            compare(item.pixelLoss, data.loss)
            compare(findChild(item, "pixelLoss").text, "Pixel Loss " + data.loss + "%")
            compare(item.decimals, 1)
        }

        // The zoom range comes from the bus unchecked: no width, no division.
        function test_framing_with_a_range_of_no_width() {
            Harness.inject("image_pipe.cameraman_info", JSON.stringify({ zoom: { min: 4, max: 4 } }))
            CameramanController.toggle = true
            CameramanController.zoom = 4
            var item = createTemporaryObject(framing, root, { width: 348 })
            compare(findChild(item, "pixelLoss").text, "Pixel Loss 0%")
            var band = findChild(item.slider, "band")
            verify(!band.visible)
            verify(!band.gradient)
            verify(isFinite(band.x) && isFinite(band.width))
            Harness.inject("image_pipe.cameraman_info", JSON.stringify({ zoom: { min: 0, max: 10 } }))
            compare(findChild(item, "pixelLoss").text, "Pixel Loss 4%")
            verify(band.visible)
            verify(band.gradient)
        }

        Component { id: framing; CameramanFramingSlider {} }
        Component { id: facePosition; FacePositionToggle { width: 348 } }
        Component { id: padStepper; BlurPadControl { width: 348 } }

        function test_face_position_data() {
            return [
                { tag: "0.5", offsetY: 0.5, name: "top", label: "Top of screen." },
                { tag: "0.25 (tie)", offsetY: 0.25, name: "top", label: "Top of screen." },
                { tag: "0.2", offsetY: 0.2, name: "middle", label: "Upper middle." },
                { tag: "0", offsetY: 0, name: "middle", label: "Upper middle." },
                { tag: "-0.25 (tie)", offsetY: -0.25, name: "middle", label: "Upper middle." },
                { tag: "-0.5", offsetY: -0.5, name: "bottom", label: "In the middle." },
                { tag: "-3", offsetY: -3, name: "bottom", label: "In the middle." },
            ]
        }
        function test_face_position(data) {
            var item = createTemporaryObject(facePosition, root)
            CameramanController.offsetY = data.offsetY
            compare(item.selectedToggle.name, data.name)
            compare(findChild(item, "selectedLabel").text, data.label)
            var button = findChild(item, "face_" + data.name)
            verify(Qt.colorEqual(button.color, "#111115"))
        }

        function test_face_position_click_writes_its_offset() {
            var item = createTemporaryObject(facePosition, root)
            CameramanController.offsetY = 0
            var top = findChild(item, "face_top")
            var bottom = findChild(item, "face_bottom")
            verify(top.x > bottom.x, "top is rightmost")
            mouseClick(bottom)
            compare(CameramanController.offsetY, -0.5)
            compare(profileSpy.count, 1)
            compare(item.selectedToggle.name, "bottom")
        }

        function test_pad_stepper() {
            var item = createTemporaryObject(padStepper, root)
            var minus = findChild(item, "minus")
            var plus = findChild(item, "plus")
            BlurController.maskPadding = -2
            verify(!minus.enabled)
            verify(plus.enabled)
            verify(Qt.colorEqual(minus.color, "#C5C5C5"))
            mouseClick(minus)
            compare(BlurController.maskPadding, -2)
            compare(profileSpy.count, 0)
            for (var i = 0; i < 9; ++i)
                mouseClick(plus)
            compare(BlurController.maskPadding, 5)
            compare(profileSpy.count, 7)
            verify(!plus.enabled)
            verify(minus.enabled)
            for (i = 0; i < 4; ++i)
                mouseClick(minus)
            compare(BlurController.maskPadding, 1)
            compare(findChild(item, "value").text, "1px")
            // A padding between two steps stops at the bound, never beyond.
            BlurController.maskPadding = 4.5
            mouseClick(plus)
            compare(BlurController.maskPadding, 5)
            BlurController.maskPadding = -1.5
            mouseClick(minus)
            compare(BlurController.maskPadding, -2)
        }

        // The members against their table: label, property written, range,
        // band and decimals; each move writes, then flags the profile once.
        function test_members_data() {
            return [
                { tag: "exposureSlider", label: "Exposure Time", controller: "UvcController", property: "exposure", range: "exposureRange", band: [0, 0], decimals: 0 },
                { tag: "gainSlider", label: "Gain", controller: "UvcController", property: "gain", range: "gainRange", band: [0, 0], decimals: 0 },
                { tag: "awbRedSlider", label: "AWB - Red", controller: "AwbGainController", property: "red", range: "range", band: [0, 0], decimals: 0, colours: ["#40FF3203", "#FF3203"] },
                { tag: "awbGreenSlider", label: "AWB - Green", controller: "AwbGainController", property: "green", range: "range", band: [0, 0], decimals: 0, colours: ["#4045DE4C", "#45DE4C"] },
                { tag: "awbBlueSlider", label: "AWB - Blue", controller: "AwbGainController", property: "blue", range: "range", band: [0, 0], decimals: 0, colours: ["#40454CDE", "#454CDE"] },
                { tag: "saturationSlider", label: "Saturation", controller: "UvcController", property: "saturation", range: "saturationRange", band: [60, 75], decimals: 0, colours: ["#5F5C5C", "#FF3203"] },
                { tag: "hueSlider", label: "Hue", controller: "UvcController", property: "hue", range: "hueRange", band: [0, 10], decimals: 0 },
                { tag: "brightnessSlider", label: "Brightness", controller: "UvcController", property: "brightness", range: "brightnessRange", band: [-5, 20], decimals: 0 },
                { tag: "contrastSlider", label: "Contrast", controller: "UvcController", property: "contrast", range: "contrastRange", band: [30, 45], decimals: 0 },
                { tag: "sharpnessSlider", label: "Raw Sharpness", controller: "UvcController", property: "sharpness", range: "sharpnessRange", band: [4, 6], decimals: 0 },
                { tag: "panSlider", label: "Pan", controller: "UvcController", property: "pan", range: "panRange", band: [0, 0], decimals: 0, scaling: 0.1 },
                { tag: "tiltSlider", label: "Tilt", controller: "UvcController", property: "tilt", range: "tiltRange", band: [0, 0], decimals: 0, scaling: 0.1 },
                { tag: "rollSlider", label: "Roll", controller: "UvcController", property: "roll", range: "rollRange", band: [0, 0], decimals: 0 },
                { tag: "zoomSlider", label: "Zoom", controller: "UvcController", property: "zoom", range: "zoomRange", band: [3, 5], decimals: 0 },
                { tag: "cameramanZoomSlider", label: "Cameraman", controller: "CameramanController", property: "zoom", range: "zoomRange", band: [0, 0], decimals: 1 },
                { tag: "cameramanSpeedSlider", label: "Cameraman Speed", controller: "CameramanController", property: "speed", range: "speedRange", band: [1, 2], decimals: 1 },
                { tag: "cameramanOffsetXSlider", label: "Cameraman Offset X", controller: "CameramanController", property: "offsetX", range: "offsetXRange", band: [0, 0], decimals: 1 },
                { tag: "cameramanOffsetYSlider", label: "Cameraman Offset Y", controller: "CameramanController", property: "offsetY", range: "offsetYRange", band: [0, 0], decimals: 1 },
                { tag: "blurIterationSlider", label: "Blur", controller: "BlurController", property: "iteration", range: "iterationRange", band: [3, 6], decimals: 0 },
                { tag: "blurEdgeSlider", label: "Blur Edge", controller: "BlurController", property: "edgeStrength", range: "edgeStrengthRange", band: [4, 8], decimals: 0 },
                { tag: "blurRatioSlider", label: "Blur Ratio", controller: "BlurController", property: "ratio", range: "ratioRange", band: [0, 0], decimals: 2 },
                { tag: "blurMaskPaddingSlider", label: "Blur Padding", controller: "BlurController", property: "maskPadding", range: "maskPaddingRange", band: [0, 0], decimals: 0 },
                { tag: "sharpenRatioSlider", label: "Person Sharpness", controller: "SharpenController", property: "ratio", range: "ratioRange", band: [6, 9], decimals: 1 },
                { tag: "curveGainSlider", label: "Curve Gain", controller: "ColorGradingController", property: "curveGain", range: "curveGainRange", band: [0, 15], decimals: 0 },
                { tag: "curveLiftSlider", label: "Curve Lift", controller: "ColorGradingController", property: "curveLift", range: "curveLiftRange", band: [-5, 5], decimals: 0 },
                { tag: "curveOffsetSlider", label: "Curve Offset", controller: "ColorGradingController", property: "curveOffset", range: "curveOffsetRange", band: [-2, 2], decimals: 0 },
                { tag: "curveGammaSlider", label: "Curve Gamma", controller: "ColorGradingController", property: "curveGamma", range: "curveGammaRange", band: [-5, 5], decimals: 0 },
                { tag: "micVolumeSlider", label: "Microphone Volume", controller: "AudioController", property: "inputVolume", range: "inputVolumeRange", band: [80, 100], decimals: 0 },
            ]
        }
        function test_members(data) {
            UvcController.exposureAuto = false
            BlurController.iteration = 5
            var controller = controllers[data.controller]
            var item = row(data.tag)
            compare(item.name, data.label)
            compare(item.range, controller[data.range])
            compare(item.slider.from, controller[data.range].min)
            compare(item.slider.to, controller[data.range].max)
            compare(item.slider.stepSize, controller[data.range].step)
            compare(item.slider.recFrom, data.band[0])
            compare(item.slider.recTo, data.band[1])
            compare(item.decimals, data.decimals)
            compare(item.scaling, data.scaling === undefined ? 1 : data.scaling)
            if (data.colours) {
                verify(Qt.colorEqual(item.slider.leftColor, data.colours[0]))
                verify(Qt.colorEqual(item.slider.rightColor, data.colours[1]))
            }
            verify(item.slider.enabled)
            // A value from elsewhere moves the handle.
            controller[data.property] = item.slider.from
            compare(item.slider.value, item.slider.from)
            var target = item.slider.to
            profileSpy.clear()
            Harness.move(item.slider, target)
            fuzzyCompare(controller[data.property], target, 1e-6)
            compare(profileSpy.count, 1)
            compare(item.slider.value, controller[data.property])
        }

        function test_named_rows_data() {
            return [
                { tag: "compositeExposureSlider" },
                { tag: "whiteBalanceSlider", label: "White Balance" },
                { tag: "warmthSlider", label: "Warmth" },
            ]
        }
        function test_named_rows(data) {
            var item = row(data.tag)
            if (data.label)
                compare(item.name, data.label)
        }

        // A row made while its camera's ranges are known (a tab built again)
        // takes limits that all differ from a slider's own, and says nothing
        // about it (cleanup fails on any warning).
        function test_rows_built_over_known_ranges_data() {
            return [
                { tag: "warmthSlider", band: [120, 150] },
                { tag: "whiteBalanceSlider", band: [0, 0] },
                { tag: "saturationSlider", band: [60, 75] },
                { tag: "compositeExposureSlider", band: [6 * 5 / 17, 6 * 10 / 17] },
            ]
        }
        function test_rows_built_over_known_ranges(data) {
            Harness.inject("uvc.uvc_info", JSON.stringify({
                backlight: { min: 2, max: 8, step: 1 }, saturation: { min: 10, max: 90, step: 1 },
                whitebalance: { min: 2800, max: 6500, step: 1 }
            }))
            Harness.inject("sonix.awb_gain_info", JSON.stringify({ min: 88, max: 168, step: 1 }))
            UvcController.exposureAuto = true
            var item = row(data.tag)
            var band = findChild(item.slider, "band")
            fuzzyCompare(item.slider.recFrom, data.band[0], 1e-9)
            fuzzyCompare(item.slider.recTo, data.band[1], 1e-9)
            compare(!!band.gradient, data.band[1] > data.band[0])
        }

        function test_exposure_and_gain_wait_for_manual() {
            UvcController.exposureAuto = true
            verify(!row("exposureSlider").slider.enabled)
            verify(!row("gainSlider").slider.enabled)
            verify(row("compositeExposureSlider").slider.enabled)
            UvcController.exposureAuto = false
            verify(row("exposureSlider").slider.enabled)
        }

        function test_zoom_on_4k() {
            var item = row("zoomSlider")
            RawController.resolution = "3840 x 2160"
            compare(item.name, "Zoom (Disabled on 4K)")
            verify(!item.slider.enabled)
            RawController.resolution = "1920 x 1080"
            compare(item.name, "Zoom")
            verify(item.slider.enabled)
        }

        function test_blur_edge_waits_for_blur() {
            var item = row("blurEdgeSlider")
            BlurController.iteration = 0
            verify(!item.slider.enabled)
            BlurController.iteration = 2
            verify(item.slider.enabled)
        }

        function test_blur_toggle_is_set_before_the_iteration() {
            BlurController.toggle = false
            BlurController.iteration = 0
            var item = row("blurIterationSlider")
            Harness.takeTrace()
            Harness.move(item.slider, 4)
            compare(traced(["blur.toggleChanged", "blur.iterationChanged", "config.profileChanged"]),
                    ["blur.toggleChanged", "blur.iterationChanged", "config.profileChanged"])
            compare(BlurController.toggle, true)
        }

        function test_tutorial_rules_data() {
            return [
                { tag: "zoom in tutorial", member: "zoomSlider", state: AuthState.Tutorial, toggle: true,
                  order: ["cameraman.toggleChanged", "uvc.zoomChanged", "config.profileChanged"], toggleAfter: false, zoomAfter: 10 },
                { tag: "zoom in main", member: "zoomSlider", state: AuthState.Main, toggle: true,
                  order: ["uvc.zoomChanged", "config.profileChanged"], toggleAfter: true, zoomAfter: 10 },
                { tag: "cameraman zoom in tutorial", member: "cameramanZoomSlider", state: AuthState.Tutorial, toggle: false,
                  order: ["uvc.zoomChanged", "cameraman.toggleChanged", "cameraman.zoomChanged", "config.profileChanged"], toggleAfter: true, zoomAfter: 0 },
                { tag: "cameraman speed in tutorial", member: "cameramanSpeedSlider", state: AuthState.Tutorial, toggle: false,
                  order: ["uvc.zoomChanged", "cameraman.toggleChanged", "cameraman.speedChanged", "config.profileChanged"], toggleAfter: true, zoomAfter: 0 },
                { tag: "cameraman zoom in main", member: "cameramanZoomSlider", state: AuthState.Main, toggle: false,
                  order: ["cameraman.zoomChanged", "config.profileChanged"], toggleAfter: false, zoomAfter: 5 },
            ]
        }
        function test_tutorial_rules(data) {
            UvcController.zoom = 5
            CameramanController.toggle = data.toggle
            CameramanController.zoom = 1
            CameramanController.speed = 1
            AuthController.state = data.state
            var item = row(data.member)
            Harness.takeTrace()
            Harness.move(item.slider, item.slider.to)
            compare(traced(["uvc.zoomChanged", "cameraman.toggleChanged", "cameraman.zoomChanged", "cameraman.speedChanged", "config.profileChanged"]), data.order)
            compare(CameramanController.toggle, data.toggleAfter)
            compare(UvcController.zoom, data.zoomAfter)
        }

        function test_white_balance_back_to_auto_after_a_colour_card_run() {
            UvcController.whitebalanceAuto = false
            Harness.inject("color_correction.status", JSON.stringify({ started: false }))
            var item = row("whiteBalanceSlider")
            verify(item.slider.enabled)
            UvcController.whitebalanceAuto = true
            verify(!item.slider.enabled)
            UvcController.whitebalanceAuto = false
            AwbGainController.green = 100
            UvcController.hue = 0
            Harness.inject("color_correction.status", JSON.stringify({ started: true }))
            verify(item.usedColorCard)
            var names = ["uvc.whitebalanceAutoChanged", "awb.greenChanged", "uvc.hueChanged", "config.profileChanged"]
            Harness.takeTrace()
            mouseClick(segment(item, 0))
            compare(traced(names), names)
            compare(AwbGainController.green, 128)
            compare(UvcController.hue, 6)
            verify(!item.usedColorCard)
            // Again without a new run: only the flag.
            AwbGainController.green = 100
            mouseClick(segment(item, 1))
            Harness.takeTrace()
            mouseClick(segment(item, 0))
            compare(traced(names), ["uvc.whitebalanceAutoChanged", "config.profileChanged"])
            compare(AwbGainController.green, 100)
            Harness.inject("color_correction.status", JSON.stringify({ started: false }))
        }

        // With the camera busy every part is disabled, while values still follow the bus.
        function test_unavailable_camera_disables_everything() {
            Harness.setAvailable(false)
            var members = test_members_data().map(function (d) { return d.tag })
                    .concat(["compositeExposureSlider", "whiteBalanceSlider", "warmthSlider"])
            for (var i = 0; i < members.length; ++i) {
                var item = row(members[i])
                verify(!item.slider.enabled, members[i])
                verify(findChild(item.slider, "disabledVeil").visible, members[i])
            }
            verify(!findChild(row("compositeExposureSlider"), "modeSelector").enabled)
            verify(!findChild(row("whiteBalanceSlider"), "modeSelector").enabled)
            var face = createTemporaryObject(facePosition, root)
            var buttons = ["top", "middle", "bottom"]
            for (i = 0; i < buttons.length; ++i) {
                var button = findChild(face, "face_" + buttons[i])
                verify(!button.enabled)
                verify(Qt.colorEqual(button.color, "#C5C5C5"))
            }
            var stepper = createTemporaryObject(padStepper, root)
            verify(!findChild(stepper, "box").enabled)
            BlurController.maskPadding = 0
            mouseClick(findChild(stepper, "plus"))
            compare(BlurController.maskPadding, 0)

            var saturation = row("saturationSlider")
            Harness.inject("uvc.uvc_set", JSON.stringify({ saturation: 42 }))
            compare(saturation.slider.value, 42)
        }

        // The band shows the track's colours where they lie beneath it.
        function test_band_gradient_follows_the_track() {
            var item = row("saturationSlider")
            var band = findChild(item.slider, "band")
            var stops = band.gradient.stops
            compare(stops.length, 2)
            fuzzyCompare(stops[0].position, (0 - 0.6) / 0.15, 1e-9)
            fuzzyCompare(stops[1].position, (1 - 0.6) / 0.15, 1e-9)
            verify(Qt.colorEqual(stops[0].color, "#5F5C5C"))
            fuzzyCompare(band.x, item.slider.background.width * 0.6, 1e-6)
            fuzzyCompare(band.width, item.slider.background.width * 0.15, 1e-6)
        }
    }
}
