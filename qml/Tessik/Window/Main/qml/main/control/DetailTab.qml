import QtQuick 2.15
import Tessik.Controls 0.1
import Tessik.System 0.1

// Background blur and person sharpening. Switching the effect off keeps the
// three values aside and zeroes them; switching it on puts them back.
Item {
    id: tab

    property var debounce
    readonly property bool isReset: BlurController.iteration === 0 && BlurController.edgeStrength === 0
                                    && SharpenController.ratio === 0
    property int iteration: isReset ? 5 : BlurController.iteration
    property int edgeStrenth: isReset ? 5 : BlurController.edgeStrength
    property double sharpen: isReset ? 8.0 : SharpenController.ratio

    property alias detailSection: detailSection

    function onSwitched(state) {
        if (debounce !== undefined && debounce === state)
            return
        if (!state) {
            iteration = BlurController.iteration
            edgeStrenth = BlurController.edgeStrength
            sharpen = SharpenController.ratio
            BlurController.iteration = 0
            BlurController.edgeStrength = 0
            SharpenController.ratio = 0
        } else {
            // Read all three first: the first write ends the reset, and the
            // other two remembered values would follow the controllers again.
            var values = [iteration, edgeStrenth, sharpen]
            // No blur amount to go back to (a profile or a report that had the
            // effect off at 0): switching on starts from the defaults wherever
            // a value is 0, or the switch would show ON over an unblurred picture.
            if (values[0] === 0)
                values = [5, values[1] || 5, values[2] || 8.0]
            BlurController.iteration = values[0]
            BlurController.edgeStrength = values[1]
            SharpenController.ratio = values[2]
        }
        BlurController.toggle = state
        debounce = state
    }

    Controls {
        id: rows
    }

    Section {
        id: detailSection
        title: "Depth & Detail"
        anchors.fill: parent
        showToggle: true
        enabled: SonixController.available
        masterToggle.value: BlurController.toggle
        masterToggle.onToggledChanged: tab.onSwitched(masterToggle.toggled)

        Column {
            anchors.fill: parent
            anchors.topMargin: -7
            spacing: 7
            Loader {
                width: parent.width
                sourceComponent: rows.blurIterationSlider
                enabled: SonixController.available && BlurController.toggle
                onLoaded: item.name = "Blurring Strength"
            }
            Loader {
                width: parent.width
                sourceComponent: rows.blurEdgeSlider
                enabled: SonixController.available && BlurController.toggle
                onLoaded: item.name = "Edge Strength"
            }
            Item {
                width: parent.width
                height: 38
                BlurPadControl {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: BlurController.iteration !== 0
                }
            }
            Loader {
                width: parent.width
                sourceComponent: rows.sharpenRatioSlider
                enabled: SonixController.available && BlurController.toggle
                onLoaded: item.name = "Person Sharpness"
            }
        }
    }

    PlusGuidePopup {
        x: 20
        y: 29
    }
}
