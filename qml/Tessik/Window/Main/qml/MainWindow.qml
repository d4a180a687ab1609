import QtQuick 2.15
import Tessik 0.1
import Tessik.Auth 0.1
import Tessik.Config 0.1
import Tessik.Popup 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import Tessik.Preview.PreviewController 0.1
import Tessik.Window.WindowController 0.1
import Tessik.Window.SettingPage 0.1
import Tessik.Window.LeftPanel 0.1
import "main" as Main
import "main/preview" as Pane

// The program's control window: profile selector and tabs at the right; the
// live preview or the help page widen it to the left.
TessikWindow {
    id: root

    staticWidth: 391
    staticHeight: 640
    title: "Tessik"
    name: "main window"

    property alias control: control
    property alias preview: preview
    property alias leftPanel: leftPanel
    property alias guide: guide
    property alias firstImpression: firstImpression
    property alias profileSelectPopup: profileSelectPopup
    property alias disconnectPopup: disconnectPopup

    // The preview is laid out larger on a low-density screen of a mixed
    // set-up, so the shader's scale-back keeps it sharp on the densest one.
    function previewScaleFor(screenRatio, highestRatio) {
        return Math.max(highestRatio, 1) / Math.max(screenRatio, 1)
    }

    function onOpenedChanged() {
        var prev = root.staticWidth
        root.staticWidth = PreviewController.opened ? 1299 : 391
        root.x = root.x + prev - root.staticWidth
        WindowController.main.validatePosition()
        if (AuthController.state === AuthState.Tutorial) {
            guide.guideIndex = 0
            guide.visible = true
            App.broadcast("ui", "tutorial_start", "{}")
        }
    }

    onWidthChanged: WindowController.main.validatePosition()
    onHeightChanged: WindowController.main.validatePosition()
    onVisibleChanged: {
        if (!visible)
            PreviewController.previewOpened = false
        if (PreviewController.leftPanelOpened)
            PreviewController.vcam.enabled = visible
    }
    onActiveChanged: PreviewController.focuses = PreviewController.focuses + (active ? 1 : -1)

    Component.onCompleted: {
        PreviewController.previewOpenedChanged.connect(onOpenedChanged)
        PreviewController.leftPanelOpenedChanged.connect(onOpenedChanged)
        AuthController.stateChanged.connect(onOpenedChanged)
    }
    Component.onDestruction: {
        PreviewController.previewOpenedChanged.disconnect(onOpenedChanged)
        PreviewController.leftPanelOpenedChanged.disconnect(onOpenedChanged)
        AuthController.stateChanged.disconnect(onOpenedChanged)
    }

    backgroundDelegate: Component {
        Item {
            Main.UpdateBanner {
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.rightMargin: 20
            }
        }
    }

    foregroundDelegate: Component {
        Item {
            objectName: "previewOpener"
            width: 42
            height: 577
            enabled: SonixController.available
            visible: !PreviewController.opened

            Image {
                anchors.fill: parent
                source: "qrc:/Tessik/Window/Main/images/preview_button_background.png"
            }
            Text {
                anchors.centerIn: parent
                rotation: 90
                text: "Open Preview  \u2193"
                font.pixelSize: 10
                color: parent.enabled ? "#111115" : "#7B7B83"
            }
            Pointable {
                onClicked: {
                    PreviewController.previewOpened = true
                    App.debugLog("preview is opened by the user")
                }
            }
        }
    }

    Item {
        id: body
        anchors.fill: parent

        Main.Header {
            id: header
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: 42
        }

        Rectangle {
            id: headerLine
            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: 1
            color: "#E8E8E8"
        }

        Item {
            id: lower
            anchors.top: headerLine.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom

            LeftPanel {
                id: leftPanel
                objectName: "leftPanel"
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                width: PreviewController.leftPanelOpened ? 391 : 0
                visible: PreviewController.leftPanelOpened
            }

            Item {
                id: previewArea
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.left: leftPanel.right
                anchors.right: controlLine.left

                Main.Preview {
                    id: preview
                    objectName: "preview"
                    anchors.fill: parent
                    scale: root.previewScaleFor(Screen.devicePixelRatio, App.maxDevicePixelRatio())
                }

                Item {
                    id: previewButtons
                    anchors.fill: parent
                    visible: PreviewController.opened && !PreviewController.leftPanelOpened

                    Pane.NameBadgesButton {
                        id: badgeButton
                        x: 812
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 20
                    }
                    Pane.MirrorButton {
                        id: mirrorButton
                        objectName: "mirrorButton"
                        anchors.right: badgeButton.left
                        anchors.rightMargin: 10.1
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 20
                    }
                    Pane.FlipButton {
                        objectName: "flipButton"
                        anchors.right: mirrorButton.left
                        anchors.rightMargin: 13
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 20
                    }
                }
            }

            Rectangle {
                id: controlLine
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.right: control.left
                width: 1
                color: "#E8E8E8"
            }

            Main.Control {
                id: control
                objectName: "control"
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.right: parent.right
                width: 348
            }
        }

        // The controls take no input while the help page is open.
        Rectangle {
            objectName: "controlMask"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            width: 391
            z: 10000
            color: "#ffffff"
            opacity: 0.8
            radius: 12
            visible: PreviewController.leftPanelOpened
            MouseArea {
                anchors.fill: parent
            }
        }

        // The window's own popups, in the order they stack: above the
        // popups of the control panel's tabs (the virtual camera's set-up
        // hint), which a tab shows whenever it is built, also under the guide
        // that built it. A popup's place in that order is its z; popups of
        // equal z would stack in the order they opened.
        Item {
            id: overlays
            anchors.fill: parent

            Main.ProfileSelectPopup {
                id: profileSelectPopup
                objectName: "profileSelectPopup"
                z: 1
                x: overlays.width - 391
                y: overlays.height - 520
                width: 391
                height: 520
            }

            Main.DisconnectPopup {
                id: disconnectPopup
                objectName: "disconnectPopup"
                z: 2
                x: overlays.width - implicitWidth - 20
                y: overlays.height - implicitHeight - 125
            }

            Main.SysExtInstallGuidePopup {
            }

            Main.GuidePopup {
                id: guide
                objectName: "guide"
                z: 3
                visible: false
                guideContent: [
                    {
                        implicitWidth: 340, implicitHeight: 269,
                        x: root.width - 344, y: 42 + 4,
                        page: "Raw", title: "Color Card Calibration", titleSize: 24,
                        description: "Video color is affected by the temperature of your light sources. To calibrate, use the Tessik Color Card.\n\n 1.  Hold up the Color Card next to your face.\n 2.  Wait for color correction to complete.",
                        guideLink: PreviewController.tutorialUrl + "color-card"
                    },
                    {
                        implicitWidth: 340, implicitHeight: 300,
                        x: root.width - 344, y: 42 + 270,
                        page: "Raw", title: "Lighting and Color", titleSize: 24,
                        description: "Ta-da! Calibration complete \uD83C\uDF89 \n\nIf needed, you can also use the sliders to make slight manual tweaks.\n\nFor best results, be sure to turn off or hide\nstrong backlight like sun from a window.",
                        guideLink: PreviewController.tutorialUrl + "lighting-color"
                    },
                    {
                        implicitWidth: 340, implicitHeight: 255,
                        x: root.width - 344, y: 42 + 310,
                        page: "Framing", title: "Cameraman", titleSize: 24,
                        description: "Turn on the AI Cameraman and let our software adjust to your position as you move. We recommend a cameraman speed of 0.5-2 for a natural focus.",
                        guideLink: PreviewController.tutorialUrl + "cameraman"
                    },
                    {
                        implicitWidth: 340, implicitHeight: 220,
                        x: root.width - 344, y: 42 + 110,
                        page: "Framing", title: "Static Framing", titleSize: 22,
                        description: "For a still image, turn on Static Framing and control the framing by moving the gray box around. Use the magnifying glasses to zoom in and out. \uD83D\uDD0D",
                        guideLink: PreviewController.tutorialUrl + "static-framing"
                    },
                    {
                        implicitWidth: 340, implicitHeight: 220,
                        x: root.width - 344, y: 42 + 350,
                        page: "Detail", title: "Depth and Detail", titleSize: 22,
                        description: "Add background blur for a realistic depth of field. Then, turn up Person Sharpness to bring out details on you, not your background. \u2728",
                        guideLink: PreviewController.tutorialUrl + "depth-detail"
                    },
                    {
                        implicitWidth: 340, implicitHeight: 190,
                        x: root.width - 344, y: body.height - 190 - 8,
                        page: "Detail", title: "Name Badge", titleSize: 24,
                        description: "To finish it all off, add a name badge with your name and title! \uD83D\uDE4C",
                        guideLink: PreviewController.tutorialUrl + "name-badge"
                    }
                ]

                onGuideIndexChanged: {
                    PreviewController.tutorialColorTuningOpened = (guideIndex === 0)
                    control.selectedTabTag = guideContent[guideIndex].page
                }
                onOpened: PreviewController.tutorialColorTuningOpened = true
                onClosed: {
                    PreviewController.tutorialColorTuningOpened = false
                    App.broadcast("auth", "onboarding_finish", "{}")
                    if (guideIndex === guideContent.length - 1)
                        firstImpression.open()
                    else
                        AuthController.nextState()
                }
            }

            Main.FirstImpressionPopup {
                id: firstImpression
                objectName: "firstImpression"
                z: 4
                x: overlays.width - implicitWidth - 4
                y: overlays.height - implicitHeight - 30
                onClosed: AuthController.nextState()
            }
        }

        // Popup contents, centred over the control panel.
        Item {
            id: popups
            anchors.fill: parent
            readonly property real centreX: lower.x + control.x + control.width / 2

            TessikPopupContent {
                id: saveProfileHint
                objectName: "save_profile_hint"
                x: popups.centreX - width / 2
                y: 110
                width: 300
                height: 115
                popupId: "save_profile_hint"
                descriptionText: "After editing your camera settings, be sure to save your preferences to easily load them."
                primaryText: "OK, Got it!"
                onShownChanged: ConfigController.ux.saveProfileHintShown = shown
                Connections {
                    target: ConfigController
                    function onProfileChanged() {
                        saveProfileHint.shown = ConfigController.ux.saveProfileHintShown
                    }
                }
            }
            TessikPopupContent {
                objectName: "empty_profile_name"
                x: popups.centreX - width / 2
                y: 110
                width: 300
                height: 100
                popupId: "empty_profile_name"
                descriptionText: "Profile name cannot be empty. Please try another name."
                primaryText: "OK, Got it!"
            }
            TessikPopupContent {
                objectName: "duplicate_profile_name"
                x: popups.centreX - width / 2
                y: 110
                width: 300
                height: 100
                popupId: "duplicate_profile_name"
                descriptionText: "Profile name already exists. Please try another name."
                primaryText: "OK, Got it!"
            }
            TessikPopupContent {
                id: autoHideHint
                objectName: "auto_hide_preview_hint"
                x: popups.centreX - width / 2
                y: 110
                popupId: "auto_hide_preview_hint"
                descriptionText: "Do you want Tessik to auto-hide after you click away for 30s?"
                primaryText: "Yes (default)"
                secondaryText: "No"
                onPrimaryClicked: ConfigController.ux.autoHidePreviewEnabled = true
                onSecondaryClicked: ConfigController.ux.autoHidePreviewEnabled = false
                onShownChanged: ConfigController.ux.autoHidePreviewHintShown = shown
                Connections {
                    target: PreviewController
                    function onAutoHide() {
                        autoHideHint.shown = ConfigController.ux.autoHidePreviewHintShown
                    }
                }
            }
            TessikPopupContent {
                id: openForEachCallHint
                objectName: "open_for_each_call_hint"
                x: popups.centreX - width / 2
                y: 110
                popupId: "open_for_each_call_hint"
                descriptionText: "Do you want Tessik to appear for each call?"
                primaryText: "Yes (default)"
                secondaryText: "No"
                onPrimaryClicked: ConfigController.ux.openForEachCallEnabled = true
                onSecondaryClicked: ConfigController.ux.openForEachCallEnabled = false
                onShownChanged: ConfigController.ux.openForEachCallHintShown = shown
                Connections {
                    target: WindowController.main
                    function onAutoOpened() {
                        openForEachCallHint.shown = ConfigController.ux.openForEachCallHintShown
                    }
                }
            }
            TessikPopupContent {
                objectName: "need_update_firmware"
                x: popups.centreX - width / 2
                y: 110
                popupId: "need_update_firmware"
                descriptionText: "Face exposure feature requires latest firmware version."
                primaryText: "Update Firmware"
                onPrimaryClicked: WindowController.setting.open(SettingPage.Updates)
            }
        }
    }
}
