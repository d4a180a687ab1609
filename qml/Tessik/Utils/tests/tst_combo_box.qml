import QtQuick 2.15
import QtTest 1.2
import Tessik.Testing 0.1
import Tessik.Utils 0.1

// The drop-down list: its enabling, its colours, its list and its shortening.
Item {
    id: root
    width: 400
    height: 400

    TestCase {
        id: testCase
        name: "PlainComboBox"
        when: windowShown

        Component { id: combo; PlainComboBox { width: 200; height: 32 } }
        SignalSpy { id: selectedSpy; signalName: "selected" }
        TextMetrics { id: metrics; font.pixelSize: 12 }

        function initTestCase() {
            Harness.takeWarnings()
        }

        function cleanup() {
            selectedSpy.clear()
            compare(Harness.takeWarnings(), [])
        }

        function many(n) {
            var out = []
            for (var i = 0; i < n; ++i)
                out.push("Entry " + i)
            return out
        }

        function test_colours_data() {
            return [
                { tag: "empty model", model: [], selection: "", enabled: false, border: "#C5C5C5", face: "#C5C5C5", arrow: "#C5C5C5" },
                { tag: "known selection", model: ["1080p", "720p"], selection: "720p", enabled: true, border: "#7B7B83", face: "#111115", arrow: "#7B7B83" },
                { tag: "unknown selection", model: ["1080p", "720p"], selection: "4K", enabled: true, border: "#7B7B83", face: "#C5C5C5", arrow: "#7B7B83" },
            ]
        }
        function test_colours(data) {
            var box = createTemporaryObject(combo, root, { model: data.model, selection: data.selection })
            compare(box.enabled, data.enabled)
            verify(Qt.colorEqual(box.border.color, data.border))
            verify(Qt.colorEqual(findChild(box, "face").color, data.face))
            verify(Qt.colorEqual(findChild(box, "arrow").color, data.arrow))
        }

        function test_press_toggles_the_list_and_a_model_change_closes_it() {
            var box = createTemporaryObject(combo, root, { model: ["a", "b"], selection: "a" })
            var list = findChild(box, "list")
            mouseClick(box)
            tryCompare(list, "opened", true)
            mouseClick(box)
            tryCompare(list, "visible", false)
            mouseClick(box)
            tryCompare(list, "opened", true)
            box.model = ["a", "b", "c"]
            tryCompare(list, "visible", false)
            mouseClick(box)
            tryCompare(list, "opened", true)
            box.visible = false
            tryCompare(list, "visible", false)
        }

        function test_list_height_data() {
            return [
                { tag: "two entries", count: 2, height: 2 * 30 + 24, scrolls: false },
                { tag: "twenty entries", count: 20, height: 200, scrolls: true },
            ]
        }
        function test_list_height(data) {
            var box = createTemporaryObject(combo, root, { model: many(data.count), selection: "Entry 0" })
            var list = findChild(box, "list")
            mouseClick(box)
            tryCompare(list, "opened", true)
            compare(list.height, data.height)
            compare(list.y, box.height + 6)
            compare(list.width, box.width)
            var entries = list.contentItem
            compare(entries.contentHeight > entries.height, data.scrolls)
            list.close()
        }

        function test_selected_leaves_selection_to_the_owner() {
            var box = createTemporaryObject(combo, root, { model: ["a", "b"], selection: "a" })
            selectedSpy.target = box
            var list = findChild(box, "list")
            mouseClick(box)
            tryCompare(list, "opened", true)
            var entries = list.contentItem
            tryVerify(function () { return entries.itemAtIndex(1) !== null })
            mouseClick(entries.itemAtIndex(1))
            compare(selectedSpy.count, 1)
            compare(selectedSpy.signalArguments[0][0], "b")
            compare(box.selection, "a")
            tryCompare(list, "visible", false)
        }

        // Each round loses one more character of the full text, until it fits.
        function test_long_text_is_shortened_until_it_fits_data() {
            return [
                { tag: "narrow", width: 120 },
                { tag: "wide", width: 180 },
            ]
        }
        function test_long_text_is_shortened_until_it_fits(data) {
            var full = "Abcdefghijklmnopqrstuvwxyz0123456789"
            var box = createTemporaryObject(combo, root, { model: [full], selection: "  " + full + " ", width: data.width })
            var face = findChild(box, "face")
            verify(face.text.endsWith("..."), face.text)
            verify(face.contentWidth <= face.width)
            var kept = face.text.slice(0, -3)
            verify(full.startsWith(kept), kept)
            metrics.text = full.slice(0, kept.length + 1) + "..."
            verify(metrics.advanceWidth > face.width, "one character more would fit as well")
        }

        function test_width_change_starts_the_shortening_afresh() {
            var full = "Abcdefghijklmnopqrstuvwxyz0123456789"
            var box = createTemporaryObject(combo, root, { model: [full], selection: full, width: 100 })
            var face = findChild(box, "face")
            var narrow = face.text
            box.width = 400
            compare(face.text, full)
            box.width = 100
            compare(face.text, narrow)
        }

        function test_short_text_stays_whole() {
            var box = createTemporaryObject(combo, root, { model: ["720p"], selection: " 720p " })
            compare(findChild(box, "face").text, "720p")
        }
    }
}
