import QtQuick 2.15
import QtMultimedia
import Qt5Compat.GraphicalEffects
import Tessik 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import Tessik.Preview 0.1
import Tessik.Preview.PreviewController 0.1
import Tessik.Window.WindowController 0.1
import "preview" as Pane

// The virtual camera's output as other programs receive it, drawn mirrored,
// with the colour-card overlay of a colour-correction run.
Item {
    id: pane

    // How much larger than the box the video output is laid out before the
    // shader draws it into the box (the main window sets it per screen).
    property real scale: 1

    readonly property bool half: PreviewController.leftPanelOpened
    readonly property real boxWidth: half ? 436.5 : 873
    readonly property real boxHeight: half ? 245.5 : 491

    property alias videoOutput: videoOutputLoader.item
    property alias overlay: overlay
    property alias colorDisplay: colorDisplay
    property alias box: box

    Item {
        id: picture
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: closeStrip.left

        Rectangle {
            anchors.fill: parent
            color: "#E5E5E5"
            visible: pane.half
        }

        Item {
            id: box
            objectName: "videoBox"
            width: pane.boxWidth
            height: pane.boxHeight
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -19

            Rectangle {
                id: mask
                anchors.fill: parent
                radius: pane.half ? 6 : 12
                color: "black"
                visible: pane.half
            }

            Item {
                id: masked
                anchors.fill: parent
                // Its only content shows while the preview is open: the mask
                // runs from the preview's first opening on, as the video does.
                layer.enabled: videoOutputLoader.active
                layer.effect: OpacityMask {
                    // The layer makes this in a context of its own; the lint cannot follow ids there.
                    maskSource: mask // qmllint disable unqualified
                }

                Rectangle {
                    anchors.fill: parent
                    color: "#C4C4C4"
                    visible: PreviewController.opened

                    // The video output, with the media back end's drawing
                    // context behind it, is made when the preview first opens
                    // and kept from then on.
                    Loader {
                        id: videoOutputLoader
                        active: false
                        Component.onCompleted: active = PreviewController.opened
                        sourceComponent: VideoOutput {
                            id: output
                            objectName: "videoOutput"
                            // A Loader makes this in a context of its own; the lint cannot follow ids there.
                            width: box.width * pane.scale // qmllint disable unqualified
                            height: box.height * pane.scale // qmllint disable unqualified
                            fillMode: VideoOutput.Stretch
                            Component.onCompleted: PreviewController.vcam.videoSink = videoSink
                            // Frames come at the pixels this item covers on the screen,
                            // whatever the camera's size.
                            Binding {
                                target: PreviewController.vcam
                                property: "viewSize"
                                value: Qt.size(Math.ceil(output.width * Screen.devicePixelRatio),
                                               Math.ceil(output.height * Screen.devicePixelRatio))
                            }
                        }
                    }
                    Connections {
                        target: PreviewController
                        function onOpenedChanged() {
                            if (PreviewController.opened)
                                videoOutputLoader.active = true
                        }
                    }
                    ShaderEffectSource {
                        id: videoSource
                        sourceItem: videoOutputLoader.item as Item
                        hideSource: true
                        live: true
                        visible: false
                    }
                    // Always mirrored, whatever the camera's own roll says.
                    ShaderEffect {
                        objectName: "flipImage"
                        anchors.fill: parent
                        property variant source: videoSource
                        fragmentShader: "qrc:/Tessik/Preview/shaders/FlipImage.frag.qsb"
                    }
                    Pane.ColorCardOverlay {
                        id: overlay
                        objectName: "colorCardOverlay"
                        anchors.fill: parent
                    }
                    Pane.ColorCardColorDisplay {
                        id: colorDisplay
                        objectName: "colorCardColorDisplay"
                        anchors.left: parent.left
                        anchors.leftMargin: 7
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 9
                        visible: WindowController.colorCorrectionStarted && WindowController.colorCardOverlayVisibility
                    }
                }
            }
        }

        // Both layers draw each video frame in the frame that brings it; left
        // alone, each would ask for a second render of the whole window.
        LayerRedrawTrim {
            layers: [videoSource, masked]
        }

        WarningBanner {
            objectName: "cameraErrorBanner"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            z: 1
            color: "#fef2d3"
            warningText: "Cannot access camera. Another application is using Tessik Camera - Raw."
            visible: PreviewController.showCameraErrorMessage && PreviewController.opened
        }
    }

    Item {
        id: closeStrip
        objectName: "previewCloser"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        width: 42
        enabled: SonixController.available

        Text {
            anchors.centerIn: parent
            rotation: 90
            text: "Close Preview  \u2191"
            font.pixelSize: 10
            color: closeStrip.enabled ? "#111115" : "#7B7B83"
        }
        Pointable {
            onClicked: {
                PreviewController.previewOpened = false
                App.debugLog("preview is closed by the user")
            }
        }
    }
}
