import QtQuick 2.15
import Tessik.Config 0.1
import Tessik.Controls 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1

// Auto-framing (the backend's crop that follows faces) and static framing (the
// camera's own zoom, pan and tilt); the two are exclusive.
Item {
    id: tab

    readonly property bool zoomAdjustmentEnable: SonixController.available && !CameramanController.toggle
                                                 && RawController.resolution !== "3840 x 2160"
    readonly property real uvcZoom: zoomAdjustmentEnable ? UvcController.zoom : 0
    // How far the zoom is along the camera's own range, 0 at its minimum (no
    // zoom) and 1 at its maximum: cameras count zoom from 0 or from 100 (x 100).
    // Before the camera reported its range an empty span would divide by zero.
    readonly property real zoomSpan: UvcController.zoomRange.max - UvcController.zoomRange.min
    readonly property real zoomFraction: zoomSpan > 0
                                         ? Math.max(0, Math.min(1, (uvcZoom - UvcController.zoomRange.min) / zoomSpan)) : 0
    readonly property bool panTiltAdjustmentEnable: zoomAdjustmentEnable && zoomFraction > 0
    readonly property real zoomNorm: RawController.resolution === "1280 x 720" ? 2 / 3
                                     : RawController.resolution === "1920 x 1080" ? 1 / 2 : 0
    readonly property real xZoomNorm: staticFrame.width * zoomNorm / 2 * zoomFraction
    readonly property real yZoomNorm: staticFrame.height * zoomNorm / 2 * zoomFraction
    readonly property real panFraction: UvcController.panRange.max !== 0 ? UvcController.pan / UvcController.panRange.max : 0
    readonly property real tiltFraction: UvcController.tiltRange.max !== 0 ? UvcController.tilt / UvcController.tiltRange.max : 0
    readonly property real leftOffset: xZoomNorm * (1 - panFraction) + 1
    readonly property real topOffset: yZoomNorm * (1 + tiltFraction) + 1

    property alias cameramanSection: cameramanSection
    property alias staticSection: staticSection
    property alias cropFrame: cropFrame

    // Handing over from auto-framing keeps a crop: four tenths of the way
    // along the camera's zoom range (4 on a range from 0 to 10), on a step.
    function onCameramanToggleChanged() {
        if (!CameramanController.toggle && ConfigController.isProfileChanged) {
            const step = UvcController.zoomRange.step > 0 ? UvcController.zoomRange.step : 1
            UvcController.zoom = UvcController.zoomRange.min + Math.round(0.4 * Math.max(0, zoomSpan) / step) * step
        }
    }
    Component.onCompleted: CameramanController.toggleChanged.connect(onCameramanToggleChanged)
    Component.onDestruction: CameramanController.toggleChanged.disconnect(onCameramanToggleChanged)

    Controls {
        id: rows
    }

    Section {
        id: cameramanSection
        title: "Cameraman"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 211
        showToggle: true
        enabled: SonixController.available
        masterToggle.value: CameramanController.toggle
        masterToggle.onToggledChanged: {
            if (!masterToggle.toggled)
                CameramanController.zoom = 0
            CameramanController.toggle = masterToggle.toggled
        }

        // A zoom of 0 or below frames nothing: the pipeline reports its
        // switched-off framing as a zoom far below the range (-70).
        function fillDefaults() {
            if (!masterToggle.toggled)
                return
            if (CameramanController.zoom <= 0)
                CameramanController.zoom = 2.5
            if (CameramanController.speed === 0)
                CameramanController.speed = 1.5
        }
        Component.onCompleted: CameramanController.toggleChanged.connect(fillDefaults)
        Component.onDestruction: CameramanController.toggleChanged.disconnect(fillDefaults)

        Column {
            anchors.fill: parent
            spacing: 7
            Item {
                width: parent.width
                height: 38
                FacePositionToggle {
                    anchors.top: parent.top
                    anchors.left: parent.left
                    anchors.right: parent.right
                    enabled: CameramanController.zoom > 0
                }
            }
            CameramanFramingSlider {
                width: parent.width
                slider.enabled: cameramanSection.masterToggle.value
            }
            Loader {
                width: parent.width
                sourceComponent: rows.cameramanSpeedSlider
                enabled: CameramanController.zoom > 0
                onLoaded: item.name = "Speed"
            }
        }
    }

    Section {
        id: staticSection
        title: "Static Framing"
        anchors.top: cameramanSection.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 31
        showToggle: true
        enabled: SonixController.available
        masterToggle.value: !CameramanController.toggle
        // Off leaves the camera unzoomed: the bottom of its zoom range.
        masterToggle.onToggledChanged: {
            if (!masterToggle.toggled)
                UvcController.zoom = UvcController.zoomRange.min
            CameramanController.toggle = !masterToggle.toggled
        }
    }

    // The full camera picture; the grey crop inside it is what the camera's
    // own zoom, pan and tilt keep.
    Rectangle {
        id: staticFrame
        objectName: "staticFrame"
        y: staticSection.y + 46
        anchors.left: parent.left
        anchors.leftMargin: 23
        anchors.right: parent.right
        anchors.rightMargin: 21
        height: 171
        color: "#FFFFFF"
        radius: 6
        border.width: 1
        border.color: "#7B7B83"

        Rectangle {
            id: cropFrame
            objectName: "cropFrame"
            color: "#E5E5E5"
            radius: 6
            width: staticFrame.width - 2 * tab.xZoomNorm - 2
            height: staticFrame.height - 2 * tab.yZoomNorm - 2
            x: tab.leftOffset
            y: tab.topOffset

            function follow() {
                x = Qt.binding(function() { return tab.leftOffset })
                y = Qt.binding(function() { return tab.topOffset })
            }
            function dragged() {
                if (tab.zoomFraction > 0 && dragArea.pressed) {
                    UvcController.pan = ((x - 1) / tab.xZoomNorm - 1) * UvcController.panRange.max * -1
                    UvcController.tilt = ((y - 1) / tab.yZoomNorm - 1) * UvcController.tiltRange.max
                    ConfigController.profileChanged()
                }
            }
            onXChanged: dragged()
            onYChanged: dragged()

            MouseArea {
                id: dragArea
                objectName: "cropDrag"
                anchors.fill: parent
                enabled: tab.panTiltAdjustmentEnable
                cursorShape: enabled ? Qt.ClosedHandCursor : Qt.ArrowCursor
                drag.target: cropFrame
                drag.axis: Drag.XAndYAxis
                drag.minimumX: 1
                drag.maximumX: staticFrame.width - cropFrame.width - 1
                drag.minimumY: 1
                drag.maximumY: staticFrame.height - cropFrame.height - 1
                drag.threshold: 0
                // Dragging replaced the placement binding; the frame follows the
                // camera's values again once the drag ends.
                onReleased: cropFrame.follow()
                onCanceled: cropFrame.follow()
            }

            ArrowButton {
                objectName: "arrowUp"
                anchors.top: parent.top
                anchors.topMargin: 5
                anchors.horizontalCenter: parent.horizontalCenter
                opacity: tab.panTiltAdjustmentEnable ? 1 : 0.5
                enabled: tab.panTiltAdjustmentEnable && RawController.resolution !== "3840 x 2160"
                Pointable {
                    onClicked: {
                        if (UvcController.tilt - UvcController.tiltRange.step >= UvcController.tiltRange.min) {
                            UvcController.tilt = UvcController.tilt - UvcController.tiltRange.step
                            ConfigController.profileChanged()
                        }
                    }
                }
            }
            ArrowButton {
                objectName: "arrowDown"
                rotation: 180
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 5
                anchors.horizontalCenter: parent.horizontalCenter
                opacity: tab.panTiltAdjustmentEnable ? 1 : 0.5
                enabled: tab.panTiltAdjustmentEnable && RawController.resolution !== "3840 x 2160"
                Pointable {
                    onClicked: {
                        if (UvcController.tilt + UvcController.tiltRange.step <= UvcController.tiltRange.max) {
                            UvcController.tilt = UvcController.tilt + UvcController.tiltRange.step
                            ConfigController.profileChanged()
                        }
                    }
                }
            }
            ArrowButton {
                objectName: "arrowLeft"
                rotation: 270
                anchors.left: parent.left
                anchors.leftMargin: 5
                anchors.verticalCenter: parent.verticalCenter
                opacity: tab.panTiltAdjustmentEnable ? 1 : 0.5
                enabled: tab.panTiltAdjustmentEnable && RawController.resolution !== "3840 x 2160"
                Pointable {
                    onClicked: {
                        if (UvcController.pan + UvcController.panRange.step <= UvcController.panRange.max) {
                            UvcController.pan = UvcController.pan + UvcController.panRange.step
                            ConfigController.profileChanged()
                        }
                    }
                }
            }
            ArrowButton {
                objectName: "arrowRight"
                rotation: 90
                anchors.right: parent.right
                anchors.rightMargin: 5
                anchors.verticalCenter: parent.verticalCenter
                opacity: tab.panTiltAdjustmentEnable ? 1 : 0.5
                enabled: tab.panTiltAdjustmentEnable && RawController.resolution !== "3840 x 2160"
                Pointable {
                    onClicked: {
                        if (UvcController.pan - UvcController.panRange.step >= UvcController.panRange.min) {
                            UvcController.pan = UvcController.pan - UvcController.panRange.step
                            ConfigController.profileChanged()
                        }
                    }
                }
            }

            Text {
                objectName: "notSupported4k"
                anchors.centerIn: parent
                text: "Not supported on 4K"
                font.pixelSize: 12
                color: "#111115"
                visible: !CameramanController.toggle && RawController.resolution === "3840 x 2160"
            }
        }

        ZoomButton {
            objectName: "zoomButton"
            anchors.top: parent.top
            anchors.topMargin: 10
            anchors.left: parent.left
            anchors.leftMargin: 11
            enabled: tab.zoomAdjustmentEnable
            opacity: enabled ? 1 : 0.5
        }
    }

    PlusGuidePopup {
        x: 20
        y: 29
    }
}
