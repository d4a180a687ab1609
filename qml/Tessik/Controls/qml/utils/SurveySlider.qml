import QtQuick 2.15

// A slider row with a large value above the track and texts under its ends.
Rectangle {
    id: row

    property string name
    property string sliderFromTxt
    property string sliderToTxt
    property alias slider: gradientSlider
    property alias value: gradientSlider.value
    property int decimals: 0
    property real scaling: 1
    property Component defaultLeftDelegate: Text {
        // A Loader makes this in a context of its own; the lint cannot follow ids there.
        text: row.name // qmllint disable unqualified
        font.pixelSize: 14
    }
    property Component leftDelegate: defaultLeftDelegate
    property Component rightDelegate: null

    implicitHeight: childrenRect.height

    Item {
        id: top
        width: row.width
        height: Math.max(leftLoader.height, rightLoader.height)

        Loader {
            id: leftLoader
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: row.leftDelegate
        }

        Loader {
            id: rightLoader
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: row.rightDelegate
        }
    }

    Text {
        id: valueText
        objectName: "valueText"
        anchors.top: top.bottom
        anchors.horizontalCenter: gradientSlider.horizontalCenter
        font.pixelSize: 28
        font.weight: 700
        text: (row.scaling * gradientSlider.value).toFixed(row.decimals)
    }

    GradientSlider {
        id: gradientSlider
        anchors.top: valueText.bottom
        anchors.topMargin: 26
        anchors.left: parent.left
        anchors.right: parent.right
    }

    Text {
        anchors.top: gradientSlider.bottom
        anchors.left: gradientSlider.left
        font.pixelSize: 12
        text: row.sliderFromTxt
    }

    Text {
        anchors.top: gradientSlider.bottom
        anchors.right: gradientSlider.right
        font.pixelSize: 12
        text: row.sliderToTxt
    }
}
