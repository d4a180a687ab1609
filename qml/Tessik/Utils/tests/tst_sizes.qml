import QtQuick 2.15
import QtTest 1.2
import Tessik.Testing 0.1
import Tessik.Utils 0.1

// The sizes owners lay their pages out by.
Item {
    id: root
    width: 400
    height: 300

    TestCase {
        id: testCase
        name: "Sizes"
        when: windowShown

        function noop() {}

        Component { id: multiToggle; MultiToggle { model: [{ text: "A", trigger: testCase.noop }, { text: "B", trigger: testCase.noop }, { text: "C", trigger: testCase.noop }] } }
        Component { id: stars; TessikRatingStars {} }
        Component { id: roundedToggle; RoundedToggle {} }
        Component { id: checkbox; Checkbox {} }
        Component { id: column; FlexibleColumn { spacing: 2; Rectangle { width: 10; height: 10 } Rectangle { width: 10; height: 20 } } }
        Component { id: row; FlexibleRow { spacing: 3; Rectangle { width: 10; height: 10 } Rectangle { width: 20; height: 15 } } }
        Component { id: banner; WarningBanner {} }
        Component { id: video; VideoPlayer { visible: false } }
        Component { id: indicator; LoadingIndicator {} }
        Component { id: toggleButton; ToggleButton {} }
        Component { id: generalButton; GeneralButton {} }

        TextMetrics { id: toggleMetrics; font.pixelSize: 14; font.weight: 600 }
        Text { id: generalProbe; visible: false; font.pixelSize: 10; font.bold: true }

        function initTestCase() {
            Harness.takeWarnings()
        }

        function cleanup() {
            compare(Harness.takeWarnings(), [])
        }

        function test_implicit_size_data() {
            return [
                { tag: "MultiToggle of 3", component: multiToggle, width: 152, height: 16 },
                { tag: "TessikRatingStars", component: stars, width: 168, height: 28 },
                { tag: "Checkbox", component: checkbox, width: 14, height: 14 },
                { tag: "FlexibleColumn", component: column, width: 0, height: 32 },
                { tag: "FlexibleRow", component: row, width: 33, height: 15 },
                { tag: "WarningBanner", component: banner, width: 0, height: 49 },
                { tag: "VideoPlayer", component: video, width: 338, height: 253 },
            ]
        }
        function test_implicit_size(data) {
            var item = createTemporaryObject(data.component, root)
            verify(item)
            compare(item.implicitWidth, data.width)
            compare(item.implicitHeight, data.height)
        }

        function test_fixed_size_data() {
            return [
                { tag: "RoundedToggle", component: roundedToggle, width: 40, height: 16 },
                { tag: "LoadingIndicator", component: indicator, width: 8, height: 8 },
            ]
        }
        function test_fixed_size(data) {
            var item = createTemporaryObject(data.component, root)
            compare(item.width, data.width)
            compare(item.height, data.height)
        }

        function test_rounded_toggle_knob() {
            var toggle = createTemporaryObject(roundedToggle, root)
            var knob = findChild(toggle, "knob")
            compare(knob.width, 14)
            compare(knob.height, 14)
            compare(knob.y, 1)
        }

        // The pill is as wide as the text it shows now, 17 px on each side.
        function test_toggle_button_follows_its_text_data() {
            return [
                { tag: "inactive", active: false, texts: { text: "Blur" }, shown: "Blur" },
                { tag: "active text", active: true, texts: { activeText: "Blurring the background", nonactiveText: "Off" }, shown: "Blurring the background" },
                { tag: "inactive text", active: false, texts: { activeText: "Blurring the background", nonactiveText: "Off" }, shown: "Off" },
            ]
        }
        function test_toggle_button_follows_its_text(data) {
            var button = createTemporaryObject(toggleButton, root, data.texts)
            button.active = data.active
            toggleMetrics.text = data.shown
            compare(button.width, toggleMetrics.boundingRect.width + 34)
            compare(button.height, 32)
        }

        function test_general_button_follows_its_label() {
            var button = createTemporaryObject(generalButton, root, { labelText: "Install now" })
            generalProbe.text = "Install now"
            compare(button.width, generalProbe.paintedWidth + 15)
            compare(button.height, 18)
            button.labelText = "OK"
            generalProbe.text = "OK"
            compare(button.width, generalProbe.paintedWidth + 15)
        }
    }
}
