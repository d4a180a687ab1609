import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.2
import Tessik.Testing 0.1
import Tessik.Utils 0.1

// The window bases: their size, their close, Ctrl+W and the close dot.
Item {
    id: root
    width: 400
    height: 300

    TestCase {
        id: testCase
        name: "Windows"
        when: windowShown

        Component {
            id: borderless
            BorderlessWindow {
                staticWidth: 200
                staticHeight: 150
                property alias note: note
                Text { id: note; text: "unchanged" }
            }
        }
        Component {
            id: framed
            TessikWindow {
                title: "Demo"
                staticWidth: 240
                staticHeight: 180
            }
        }
        Component {
            id: managed
            Window { width: 100; height: 100 }
        }

        function initTestCase() {
            Harness.takeWarnings()
        }

        function cleanup() {
            compare(Harness.takeWarnings(), [])
        }

        function test_size_goes_back_to_the_static_size() {
            var window = createTemporaryObject(borderless, root)
            compare(window.width, 200)
            compare(window.height, 150)
            window.width = 260
            window.height = 90
            compare(window.width, 200)
            compare(window.height, 150)
            window.staticWidth = 230
            compare(window.width, 230)
            compare(window.height, 150)
        }

        function test_system_close_only_hides() {
            var window = createTemporaryObject(borderless, root)
            window.open()
            verify(window.visible)
            window.note.text = "edited"
            var refused = false
            window.closing.connect(function (close) { refused = !close.accepted })
            Harness.requestClose(window)
            verify(refused, "the close is refused, so the window is never destroyed nor the program ended")
            verify(!window.visible)
            window.open()
            verify(window.visible)
            compare(window.note.text, "edited")
            window.hide()
        }

        function test_close_dot_hides_only_its_window() {
            var window = createTemporaryObject(framed, root)
            var other = createTemporaryObject(managed, root)
            Harness.manageAsMain(other)
            other.show()
            window.open()
            verify(window.visible)
            var dot = findChild(window.contentItem, "closeDot")
            verify(dot)
            mouseClick(dot)
            verify(!window.visible)
            verify(other.visible)
            other.hide()
        }

        function test_ctrl_w_hides_the_managed_windows() {
            var window = createTemporaryObject(framed, root)
            var other = createTemporaryObject(managed, root)
            Harness.manageAsMain(other)
            other.show()
            window.open()
            verify(Harness.keyClick(window, Qt.Key_W, Qt.ControlModifier))
            // The window controller hides the windows it manages, not this one.
            verify(!other.visible)
            verify(window.visible)
            window.hide()
        }

        // The platform reports size and visibility changes a moment later.
        function test_framed_window_logs_its_size_and_visibility() {
            var window = createTemporaryObject(framed, root)
            Harness.takeLog()
            var log = []
            window.open()
            tryVerify(function () { log = log.concat(Harness.takeLog()); return log.length === 1 })
            window.staticWidth = 250
            tryVerify(function () { log = log.concat(Harness.takeLog()); return log.length === 2 })
            window.hide()
            tryVerify(function () { log = log.concat(Harness.takeLog()); return log.length === 3 })
            compare(log, ["showing Demo window", "Demo window width changed to 250", "hiding Demo window"])
        }

        function test_framed_window_content_goes_below_the_close_dot() {
            var window = createTemporaryObject(framed, root)
            var item = Qt.createQmlObject("import QtQuick 2.15; Rectangle { width: 10; height: 10 }", window.contentItem)
            window.content.push(item)
            var area = findChild(window.contentItem, "contentArea")
            compare(item.parent, area)
            compare(area.y, 9 + 12)
            item.destroy()
        }
    }
}
