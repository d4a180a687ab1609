import QtQuick 2.15
import Tessik.Controls 0.1

// Exposure, brightness and the colour controls.
Item {
    id: tab

    Controls {
        id: rows
    }

    Section {
        id: lighting
        title: "Lighting"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 165
        Column {
            anchors.fill: parent
            spacing: 7
            Loader { width: parent.width; sourceComponent: rows.compositeExposureSlider }
            Loader { width: parent.width; sourceComponent: rows.brightnessSlider }
        }
    }

    Section {
        title: "Color"
        anchors.top: lighting.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        Column {
            anchors.fill: parent
            spacing: 7
            Loader { width: parent.width; sourceComponent: rows.whiteBalanceSlider }
            Loader { width: parent.width; sourceComponent: rows.warmthSlider }
            Loader { width: parent.width; sourceComponent: rows.hueSlider }
            Loader { width: parent.width; sourceComponent: rows.saturationSlider }
        }
    }
}
