import QtQuick 2.15
import Tessik.ConfigController 0.1
import Tessik.System.SonixController 0.1

// A control row that follows a controller's range, is usable only while the
// camera is, and flags the profile as edited after every user move.
ControlSlider {
    id: row

    property var range: null

    slider.from: range ? range.min : 0
    slider.to: range ? range.max : 0
    slider.stepSize: range ? range.step : 0
    slider.enabled: SonixController.available

    // Connected after the owner's own handler, so the write comes first.
    Component.onCompleted: slider.moved.connect(function () { ConfigController.profileChanged() })
}
