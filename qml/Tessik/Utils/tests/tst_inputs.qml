import QtQuick 2.15
import QtTest 1.2
import Tessik.Testing 0.1
import Tessik.ConfigController 0.1
import Tessik.Utils 0.1

// Check boxes, text inputs, switches, stars and segments as a user meets them.
Item {
    id: root
    width: 400
    height: 300

    TestCase {
        id: testCase
        name: "Inputs"
        when: windowShown

        Component { id: checkbox; TessikCheckbox { width: 120; height: 20; text: "Remember me" } }
        Component { id: textBox; TessikTextBox { width: 200; height: 32 } }
        Component { id: roundedToggle; RoundedToggle {} }
        Component { id: stars; TessikRatingStars {} }
        Component { id: multiToggle; MultiToggle { selection: 0 } }

        SignalSpy { id: clickedSpy; signalName: "clicked" }
        SignalSpy { id: profileSpy; target: ConfigController; signalName: "profileChanged" }

        function initTestCase() {
            Harness.takeWarnings()
        }

        function cleanup() {
            clickedSpy.clear()
            profileSpy.clear()
            compare(Harness.takeWarnings(), [])
        }

        function test_checkbox_data() {
            return [
                { tag: "enabled", enabled: true, normal: false, checked: true, label: "black", fill: "#5895f3" },
                { tag: "disabled", enabled: false, normal: false, checked: false, label: "gray", fill: "#FFFFFF" },
                { tag: "disabled, normal colours", enabled: false, normal: true, checked: false, label: "black", fill: "#FFFFFF" },
            ]
        }
        function test_checkbox(data) {
            var box = createTemporaryObject(checkbox, root, { enabled: data.enabled, normalColorWhenDisabled: data.normal })
            clickedSpy.target = box
            mouseClick(box)
            compare(clickedSpy.count, 1)
            compare(box.checked, data.checked)
            var label = findChild(box, "label").item
            verify(Qt.colorEqual(label.color, data.label), String(label.color))
            verify(Qt.colorEqual(findChild(box, "indicator").color, data.fill))
        }

        function test_checkbox_label_follows_enabled() {
            var box = createTemporaryObject(checkbox, root)
            var label = findChild(box, "label").item
            box.enabled = false
            verify(Qt.colorEqual(label.color, "gray"))
            box.enabled = true
            verify(Qt.colorEqual(label.color, "black"))
        }

        function test_checked_disabled_checkbox_is_grey() {
            var box = createTemporaryObject(checkbox, root, { checked: true, enabled: false })
            verify(Qt.colorEqual(findChild(box, "indicator").color, "#C5C5C5"))
            verify(Qt.colorEqual(findChild(box, "indicator").border.color, "#C5C5C5"))
        }

        function test_text_box_spaces_data() {
            return [
                { tag: "spaces allowed", allowSpaces: true, typed: "a b  c ", text: "a b  c " },
                { tag: "spaces dropped", allowSpaces: false, typed: "a b  c ", text: "abc" },
            ]
        }
        function test_text_box_spaces(data) {
            var box = createTemporaryObject(textBox, root, { allowSpaces: data.allowSpaces })
            box.textField.forceActiveFocus()
            box.textField.insert(0, data.typed)
            compare(box.textField.text, data.text)
            compare(box.text, data.text)
            verify(!findChild(box, "placeholder").visible)
        }

        function test_text_box_fill_data() {
            return [
                { tag: "editable", readOnly: false, fill: "transparent" },
                { tag: "read-only", readOnly: true, fill: "#ebebe4" },
            ]
        }
        function test_text_box_fill(data) {
            var box = createTemporaryObject(textBox, root, { readOnly: data.readOnly })
            verify(Qt.colorEqual(box.color, data.fill), String(box.color))
            compare(box.textField.readOnly, data.readOnly)
        }

        function test_text_box_text_from_outside_leaves_the_field() {
            var box = createTemporaryObject(textBox, root)
            box.textField.text = "preset"
            compare(box.text, "preset")
            box.text = "other"
            compare(box.textField.text, "preset")
        }

        // Without the owner's write-back the knob stays; colour and label change.
        function test_rounded_toggle_without_write_back() {
            var toggle = createTemporaryObject(roundedToggle, root, { value: true })
            var knob = findChild(toggle, "knob")
            var knobX = knob.x
            verify(Qt.colorEqual(findChild(toggle, "track").color, "#4489F2"))
            compare(findChild(toggle, "label").text, "ON")
            mouseClick(toggle)
            compare(profileSpy.count, 1)
            compare(toggle.toggled, false)
            verify(Qt.colorEqual(findChild(toggle, "track").color, "#111115"))
            compare(findChild(toggle, "label").text, "OFF")
            wait(250)
            compare(knob.x, knobX)
        }

        function test_rounded_toggle_with_write_back_moves_the_knob() {
            var toggle = createTemporaryObject(roundedToggle, root, { value: true })
            toggle.toggledChanged.connect(function () { toggle.value = toggle.toggled })
            var knob = findChild(toggle, "knob")
            mouseClick(toggle)
            compare(toggle.state, "stateOff")
            tryCompare(knob, "x", 1, 2000)
            verify(Qt.colorEqual(findChild(toggle, "track").color, "#111115"))
        }

        function test_rounded_toggle_disabled_is_grey_and_takes_no_click() {
            var toggle = createTemporaryObject(roundedToggle, root, { enabled: false })
            mouseClick(toggle)
            compare(profileSpy.count, 0)
            compare(toggle.toggled, true)
            verify(Qt.colorEqual(findChild(toggle, "track").color, "#C5C5C5"))
        }

        function test_stars_never_go_back_to_zero() {
            var rating = createTemporaryObject(stars, root)
            var presses = [[3, 3], [3, 3], [1, 1], [5, 5], [1, 1]]
            for (var i = 0; i < presses.length; ++i) {
                mousePress(findChild(rating, "star" + presses[i][0]))
                mouseRelease(findChild(rating, "star" + presses[i][0]))
                compare(rating.stars, presses[i][1], "press " + i)
            }
        }

        function test_multi_toggle_calls_the_trigger_and_leaves_the_selection() {
            var called = []
            var model = [
                { text: "Auto", trigger: function () { called.push("Auto") } },
                { text: "Manual", trigger: function () { called.push("Manual") } },
            ]
            var toggle = createTemporaryObject(multiToggle, root, { model: model })
            compare(toggle.implicitWidth, 101)
            mouseClick(toggle, 75, 8)
            compare(called, ["Manual"])
            compare(toggle.selection, 0)
            mouseClick(toggle, 25, 8)
            compare(called, ["Manual", "Auto"])
        }

        function test_multi_toggle_disabled_border() {
            var toggle = createTemporaryObject(multiToggle, root, { model: [{ text: "A", trigger: function () {} }] })
            verify(Qt.colorEqual(toggle.border.color, "#111115"))
            toggle.enabled = false
            verify(Qt.colorEqual(toggle.border.color, "#C5C5C5"))
        }
    }
}
