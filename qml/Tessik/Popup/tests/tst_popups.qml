import QtQuick 2.15
import QtTest 1.2
import Tessik.Testing 0.1
import Tessik.AuthController 0.1
import Tessik.AuthState 0.1
import Tessik.PopupController 0.1
import Tessik.Popup 0.1

// Popups raised by id from anywhere, dismissed by their buttons, a hide
// request, a time-out or their owner.
Item {
    id: root
    width: 500
    height: 400

    TestCase {
        id: testCase
        name: "Popups"
        when: windowShown

        Component { id: content; TessikPopupContent { primaryText: "OK"; secondaryText: "Later" } }
        Component { id: popup; TessikPopup { primaryText: "OK"; secondaryText: "Later" } }
        Component { id: popupWindow; TessikPopupWindow { primaryText: "OK" } }

        SignalSpy { id: primarySpy; signalName: "primaryClicked" }
        SignalSpy { id: secondarySpy; signalName: "secondaryClicked" }

        function initTestCase() {
            Harness.takeWarnings()
        }

        function cleanup() {
            primarySpy.clear()
            secondarySpy.clear()
            AuthController.state = AuthState.Main
            compare(Harness.takeWarnings(), [])
        }

        function button(card, which) {
            return findChild(card, which + "Button").item
        }

        function test_requests_by_id() {
            var first = createTemporaryObject(content, root, { popupId: "gpu_is_changed" })
            var second = createTemporaryObject(content, root, { popupId: "gpu_is_changed" })
            var other = createTemporaryObject(content, root, { popupId: "save_profile_reminder" })
            verify(!first.visible)
            PopupController.showPopup("no_such_popup")
            verify(first.shown && second.shown && other.shown)
            PopupController.showPopup("gpu_is_changed")
            verify(!first.shown && !second.shown)
            verify(first.visible && second.visible)
            verify(other.shown)
            PopupController.hidePopup("gpu_is_changed")
            verify(first.shown && second.shown)
            verify(!first.visible)
        }

        function test_notices_held_back_during_onboarding_data() {
            return [
                { tag: "resolution, onboarding", id: "external_app_change_your_resolution", state: AuthState.Onboarding, shows: false },
                { tag: "broker, onboarding", id: "tessik_broker_not_installed", state: AuthState.Onboarding, shows: false },
                { tag: "other id, onboarding", id: "gpu_is_changed", state: AuthState.Onboarding, shows: true },
                { tag: "resolution, permission check", id: "external_app_change_your_resolution", state: AuthState.PermissionCheck, shows: true },
                { tag: "resolution, main", id: "external_app_change_your_resolution", state: AuthState.Main, shows: true },
                { tag: "broker, tutorial", id: "tessik_broker_not_installed", state: AuthState.Tutorial, shows: true },
            ]
        }
        function test_notices_held_back_during_onboarding(data) {
            AuthController.state = data.state
            var card = createTemporaryObject(content, root, { popupId: data.id })
            PopupController.showPopup(data.id)
            compare(card.visible, data.shows)
        }

        function test_bus_request_from_a_peer() {
            var card = createTemporaryObject(content, root, { popupId: "incompatible_app_detected" })
            Harness.inject("ui.show_popup", "\"incompatible_app_detected\"")
            verify(card.visible)
            Harness.inject("ui.show_popup", "{\"id\": \"incompatible_app_detected\"}")
            PopupController.hidePopup("incompatible_app_detected")
            Harness.inject("ui.show_popup", "{\"id\": \"incompatible_app_detected\"}")
            verify(!card.visible)
        }

        function test_buttons_data() {
            return [
                { tag: "primary dismisses", which: "primary", persistent: false, shownAfter: true },
                { tag: "secondary dismisses", which: "secondary", persistent: false, shownAfter: true },
                { tag: "persistent stays after primary", which: "primary", persistent: true, shownAfter: false },
                { tag: "persistent stays after secondary", which: "secondary", persistent: true, shownAfter: false },
            ]
        }
        function test_buttons(data) {
            var card = createTemporaryObject(content, root, { popupId: "hint", persistent: data.persistent })
            primarySpy.target = card
            secondarySpy.target = card
            PopupController.showPopup("hint")
            mouseClick(button(card, data.which))
            compare(primarySpy.count, data.which === "primary" ? 1 : 0)
            compare(secondarySpy.count, data.which === "secondary" ? 1 : 0)
            compare(card.shown, data.shownAfter)
        }

        // A shortened time-out: a hide stops it, a new showing starts it afresh.
        function test_time_out() {
            var card = createTemporaryObject(content, root, { popupId: "saved", timeout: 100 })
            var timer = findChild(card, "dismissTimer")
            PopupController.showPopup("saved")
            verify(timer.running)
            PopupController.hidePopup("saved")
            verify(!timer.running)
            PopupController.showPopup("saved")
            verify(timer.running)
            // A request for a popup already showing does not restart it.
            var restarts = 0
            timer.runningChanged.connect(function () { ++restarts })
            PopupController.showPopup("saved")
            compare(restarts, 0)
            tryCompare(card, "shown", true, 5000)
            verify(!card.visible)
        }

        function test_no_time_out_stays() {
            var card = createTemporaryObject(content, root, { popupId: "stays" })
            PopupController.showPopup("stays")
            verify(!findChild(card, "dismissTimer").running)
            wait(50)
            verify(card.visible)
        }

        function test_card_and_button_sizes_data() {
            return [
                { tag: "short label", label: "OK" },
                { tag: "long label", label: "Restart the camera and try again" },
            ]
        }
        function test_card_and_button_sizes(data) {
            var card = createTemporaryObject(content, root, { popupId: "sizes", primaryText: data.label, secondaryText: "" })
            PopupController.showPopup("sizes")
            compare(card.width, 300)
            compare(card.height, 100)
            var primary = button(card, "primary")
            var label = primary.children[primary.children.length - 1]
            compare(primary.width, Math.max(82, label.implicitWidth + 20))
            compare(primary.height, 26)
            verify(!button(card, "secondary").visible)
        }

        function test_popup_is_never_persistent() {
            var p = createTemporaryObject(popup, root, { popupId: "profile_saved" })
            verify(p.persistent === undefined)
            primarySpy.target = p
            PopupController.showPopup("profile_saved")
            tryCompare(p, "opened", true)
            mouseClick(button(p.contentItem, "primary"))
            compare(primarySpy.count, 1)
            compare(p.shown, true)
            tryCompare(p, "visible", false)
        }

        function test_popup_show_signal_ignores_ids() {
            var p = createTemporaryObject(popup, root, { popupId: "profile_saved" })
            p.show()
            compare(p.shown, false)
            tryCompare(p, "opened", true)
        }

        // Closed by its owner through the Popup itself, it can be shown again.
        function test_popup_closed_by_its_owner_comes_back() {
            var p = createTemporaryObject(popup, root, { popupId: "profile_saved" })
            PopupController.showPopup("profile_saved")
            tryCompare(p, "opened", true)
            p.close()
            tryCompare(p, "visible", false)
            compare(p.shown, true)
            PopupController.showPopup("profile_saved")
            tryCompare(p, "opened", true)
        }

        function test_popup_grows_with_its_description() {
            var p = createTemporaryObject(popup, root, { popupId: "long" })
            compare(p.height, 100)
            p.descriptionText = "The camera was disconnected while the profile was being saved. "
                    + "Connect it again, wait for the light to turn on and save the profile once more."
            var description = findChild(p.contentItem, "description")
            verify(description.height + 70 > 100)
            compare(p.height, description.height + 70)
            compare(p.width, 300)
        }

        function test_popup_window() {
            var w = createTemporaryObject(popupWindow, root, { popupId: "update_available" })
            verify(!w.visible)
            verify(Harness.staysOnTop(w))
            w.descriptionText = "A new firmware is ready for your camera. It takes about two minutes to install, "
                    + "during which the camera is not available."
            PopupController.showPopup("update_available")
            verify(w.visible)
            tryVerify(function () { return Harness.isActive(w) })
            compare(w.width, 300)
            compare(w.height, 100)
            primarySpy.target = w
            mouseClick(button(w.contentItem, "primary"))
            compare(primarySpy.count, 1)
            verify(!w.visible)
        }
    }
}
