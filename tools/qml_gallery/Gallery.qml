import QtQuick 2.15
import QtQuick.Window 2.15
import Tessik.Testing 0.1
import Tessik.PopupController 0.1
import Tessik.ConfigController 0.1
import Tessik.Controls.UvcController 0.1
import Tessik.Controls.CameramanController 0.1
import Tessik.Utils 0.1
import Tessik.Popup 0.1
import Tessik.Controls 0.1

// Every widget of the shared libraries in its states, one page at a time.
// The gallery program shows each page, presses what `pressTarget` names and
// writes the frame (and every other window showing) as a PNG.
Window {
    id: gallery

    property int page: 0
    readonly property var pageNames: ["buttons", "inputs", "display", "windows", "popups", "controls", "controls_disabled"]
    readonly property int pageCount: pageNames.length
    // The item the program holds the mouse down on before it takes the picture.
    property Item pressTarget: null

    width: 1100
    height: 860
    visible: true
    color: "#FFFFFF"
    title: "Gallery: " + pageNames[page]

    function noop() {}

    // Ranges and values such as a camera reports, so the rows look as they do
    // in the program.
    function feedTheControllers() {
        Harness.inject("uvc.uvc_info", JSON.stringify({
            backlight: { min: 0, max: 8, step: 1, current: 3 }, brightness: { min: -64, max: 64, step: 1, current: 4 },
            contrast: { min: 0, max: 100, step: 1, current: 36 }, gain: { min: 0, max: 100, step: 1, current: 10 },
            hue: { min: -40, max: 40, step: 1, current: 2 }, saturation: { min: 0, max: 100, step: 1, current: 64 },
            sharpness: { min: 0, max: 7, step: 1, current: 4 }, whitebalance: { min: 3500, max: 7000, step: 10, current: 5200 },
            zoom: { min: 0, max: 10, step: 1, current: 2 }, exposure: { min: -6, max: -2, step: 1, current: -4 }
        }))
        Harness.inject("sonix.awb_gain_info", JSON.stringify({ min: 0, max: 255, step: 1 }))
        Harness.inject("image_pipe.cameraman_info", JSON.stringify({
            zoom: { min: 0, max: 5, step: 0.1, current: 3 }, speed: { min: 0, max: 3, step: 0.1, current: 1.5 }
        }))
        Harness.inject("image_pipe.blur_info", JSON.stringify({
            iteration: { min: 0, max: 10, step: 1, current: 4 }, edge_strength: { min: 0, max: 10, step: 1, current: 6 },
            mask_padding: { min: -2, max: 5, step: 1, current: 1 }
        }))
        Harness.inject("image_pipe.sharpen_info", JSON.stringify({ ratio: { min: 0, max: 10, step: 0.1, current: 7 } }))
        Harness.inject("image_pipe.color_grading_info", JSON.stringify({ curve_gain: { min: -20, max: 20, step: 1, current: 5 } }))
        Harness.inject("audio.set_audio", JSON.stringify({ input_volume: 0.9 }))
    }

    Component.onCompleted: feedTheControllers()

    component Cell: Column {
        property string label
        default property alias content: holder.data
        spacing: 4
        Text { text: parent.label; font.pixelSize: 10; color: "#7B7B83" }
        Item {
            id: holder
            width: childrenRect.width
            height: childrenRect.height
        }
    }

    Loader {
        anchors.fill: parent
        anchors.margins: 20
        sourceComponent: [buttonsPage, inputsPage, displayPage, windowsPage, popupsPage, controlsPage, controlsDisabledPage][gallery.page]
    }

    Component {
        id: buttonsPage
        Flow {
            spacing: 24
            Cell { label: "RectangleButton"; RectangleButton { width: 80; height: 26; color: "#4489F2" } }
            Cell { label: "CircularButton"; CircularButton { size: 24; color: "#EB6B63" } }
            Cell { label: "IconButton"; IconButton { width: 24; height: 24; icon.source: "qrc:/Tessik/Utils/images/check_mark.svg"; colorOverlay.color: "#4489F2" } }
            Cell { label: "GeneralButton"; GeneralButton { labelText: "Install"; color: "#111115" } }
            Cell { label: "GeneralButton disabled"; GeneralButton { labelText: "Install"; color: "#C5C5C5"; enabled: false } }
            Cell { label: "RectangleToggle"; RectangleToggle { width: 60; height: 26; color: active ? "#4489F2" : "#E8E8E8" } }
            Cell { label: "RectangleToggle disabled"; RectangleToggle { width: 60; height: 26; color: "#111115"; enabled: false } }
            Cell { label: "ToggleButton"; ToggleButton { text: "Blur" } }
            Cell { label: "ToggleButton active"; ToggleButton { text: "Blur"; active: true } }
            Cell { label: "ToggleButton disabled"; ToggleButton { text: "Blur"; enabled: false } }
            Cell { label: "RoundedToggle on"; RoundedToggle { value: true } }
            Cell { label: "RoundedToggle off"; RoundedToggle { value: false } }
            Cell { label: "RoundedToggle disabled"; RoundedToggle { enabled: false } }
            Cell {
                label: "MultiToggle"
                MultiToggle { model: [{ text: "Auto", trigger: gallery.noop }, { text: "Manual", trigger: gallery.noop }, { text: "Off", trigger: gallery.noop }]; selection: 1 }
            }
            Cell {
                label: "MultiToggle disabled"
                MultiToggle { model: [{ text: "Auto", trigger: gallery.noop }, { text: "Manual", trigger: gallery.noop }]; enabled: false }
            }
            Cell { label: "Checkbox"; Checkbox {} }
            Cell { label: "Checkbox checked"; Checkbox { checked: true } }
            Cell { label: "TessikCheckbox"; TessikCheckbox { width: 160; height: 20; text: "Remember me" } }
            Cell { label: "TessikCheckbox checked"; TessikCheckbox { width: 160; height: 20; text: "Remember me"; checked: true } }
            Cell { label: "TessikCheckbox disabled"; TessikCheckbox { width: 160; height: 20; text: "Remember me"; checked: true; enabled: false } }
            Cell {
                label: "TessikCheckbox pressed"
                TessikCheckbox {
                    id: pressedBox
                    width: 160; height: 20; text: "Remember me"
                    Component.onCompleted: gallery.pressTarget = pressedBox
                }
            }
        }
    }

    Component {
        id: inputsPage
        Flow {
            spacing: 24
            Cell { label: "TessikTextBox"; TessikTextBox { width: 220; height: 36; placeholderText: "Your e-mail" } }
            Cell { label: "TessikTextBox filled"; TessikTextBox { width: 220; height: 36; Component.onCompleted: textField.text = "someone@example.com" } }
            Cell { label: "TessikTextBox read-only"; TessikTextBox { width: 220; height: 36; readOnly: true; Component.onCompleted: textField.text = "read only" } }
            Cell { label: "TessikTextArea"; TessikTextArea { width: 260; height: 90 } }
            Cell { label: "TessikTextArea filled"; TessikTextArea { width: 260; height: 90; text: "Several lines\nof feedback\nthat go on\nand on\nbeyond the box" } }
            Cell { label: "PlainComboBox"; PlainComboBox { width: 200; height: 32; model: ["1920 x 1080", "1280 x 720"]; selection: "1920 x 1080" } }
            Cell { label: "PlainComboBox long text"; PlainComboBox { width: 140; height: 32; model: ["A rather long entry of the list"]; selection: "A rather long entry of the list" } }
            Cell { label: "PlainComboBox unknown"; PlainComboBox { width: 200; height: 32; model: ["1920 x 1080"]; selection: "3840 x 2160" } }
            Cell { label: "PlainComboBox empty"; PlainComboBox { width: 200; height: 32; selection: "Nothing to choose" } }
            Cell {
                label: "PlainComboBox open"
                Item {
                    width: 200; height: 240
                    PlainComboBox {
                        id: openCombo
                        width: 200; height: 32
                        model: ["Entry 1", "Entry 2", "Entry 3", "Entry 4", "Entry 5", "Entry 6", "Entry 7", "Entry 8"]
                        selection: "Entry 2"
                        Component.onCompleted: gallery.pressTarget = openCombo
                    }
                }
            }
        }
    }

    Component {
        id: displayPage
        Flow {
            spacing: 24
            Cell { label: "TessikLogo"; TessikLogo {} }
            Cell { label: "TessikRatingStars 3"; TessikRatingStars { stars: 3 } }
            Cell { label: "WarningBanner"; WarningBanner { width: 320; warningText: "The camera is used by another program" } }
            Cell { label: "LoadingIndicator"; LoadingIndicator { width: 16; height: 16 } }
            Cell { label: "ShadowedRectangle"; Item { width: 120; height: 70; ShadowedRectangle { x: 10; y: 10; width: 100; height: 50; radius: 6 } } }
            Cell { label: "ColoredImage"; ColoredImage { width: 24; height: 24; source: Harness.testData("qml/opaque_square.png"); color: "#4489F2" } }
            Cell { label: "VectorImage"; VectorImage { width: 40; height: 28; source: "qrc:/Tessik/Utils/images/check_mark.svg" } }
            Cell { label: "VideoPlayer"; VideoPlayer { width: 169; height: 127; source: Harness.testData("qml/clip.mp4") } }
            Cell {
                label: "FlexibleRow / FlexibleColumn / HorizontalFill"
                FlexibleColumn {
                    width: 200
                    spacing: 4
                    FlexibleRow { spacing: 4; Rectangle { width: 30; height: 12; color: "#4489F2" } Rectangle { width: 50; height: 12; color: "#5895f3" } }
                    Item { width: 200; height: 1; HorizontalFill { height: 1; color: "#E8E8E8" } }
                    FlexibleRow { spacing: 4; Rectangle { width: 60; height: 12; color: "#111115" } }
                }
            }
        }
    }

    Component {
        id: windowsPage
        Item {
            Text { text: "TessikWindow (own window) and BorderlessWindow (own window)"; font.pixelSize: 12 }
            TessikWindow {
                title: "Gallery"
                staticWidth: 320
                staticHeight: 220
                foregroundDelegate: Text { text: "  foreground delegate"; font.pixelSize: 10; color: "#7B7B83" }
                Component.onCompleted: open()
                Text { anchors.centerIn: parent; text: "content of a TessikWindow" }
            }
        }
    }

    Component {
        id: popupsPage
        Flow {
            spacing: 24
            Cell {
                label: "TessikPopupContent showing"
                TessikPopupContent {
                    popupId: "gallery_card"
                    descriptionText: "Your profile was saved."
                    primaryText: "OK, got it!"
                    secondaryText: "Undo"
                    shown: false
                }
            }
            Cell {
                label: "TessikPopupContent, one button, persistent"
                TessikPopupContent {
                    popupId: "gallery_card_single"
                    descriptionText: "The camera is updating. Keep it connected until the update has finished."
                    primaryText: "Details"
                    persistent: true
                    shown: false
                }
            }
            Cell {
                label: "TessikPopup showing (long description)"
                Item {
                    width: 300; height: 160
                    TessikPopup {
                        popupId: "gallery_popup"
                        descriptionText: "A new firmware is ready for your camera. It takes about two minutes; the camera is not available meanwhile."
                        primaryText: "Update now"
                        secondaryText: "Later"
                        Component.onCompleted: show()
                    }
                }
            }
            Item {
                width: 1; height: 1
                TessikPopupWindow {
                    popupId: "gallery_popup_window"
                    descriptionText: "TessikPopupWindow: a window of its own, on top."
                    primaryText: "OK"
                    Component.onCompleted: PopupController.showPopup("gallery_popup_window")
                }
            }
        }
    }

    component ControlRows: Flow {
        id: rows
        property bool pressFirst: false
        spacing: 16
        flow: Flow.TopToBottom
        Controls { id: controls }
        Repeater {
            model: ["compositeExposureSlider", "whiteBalanceSlider", "warmthSlider", "saturationSlider", "hueSlider",
                "brightnessSlider", "zoomSlider", "cameramanSpeedSlider", "blurIterationSlider", "blurEdgeSlider",
                "sharpenRatioSlider", "curveGainSlider", "awbRedSlider", "micVolumeSlider"]
            delegate: Loader {
                required property string modelData
                required property int index
                width: 348
                sourceComponent: controls[modelData]
                onLoaded: {
                    if (rows.pressFirst && index === 3)
                        rows.Window.window.pressTarget = item.slider.handle
                }
            }
        }
        CameramanFramingSlider { width: 348 }
        FacePositionToggle { width: 348 }
        BlurPadControl { width: 348 }
    }

    Component {
        id: controlsPage
        ControlRows {
            pressFirst: true
            Component.onCompleted: {
                Harness.setAvailable(true)
                UvcController.exposureAuto = false
                CameramanController.toggle = true
            }
        }
    }

    Component {
        id: controlsDisabledPage
        ControlRows {
            Component.onCompleted: Harness.setAvailable(false)
        }
    }
}
