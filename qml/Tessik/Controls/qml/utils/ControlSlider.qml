import QtQuick 2.15

// A control row: the label and an optional delegate on top, the slider with
// its value below.
Rectangle {
    id: row

    property string name
    property alias slider: gradientSlider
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
            objectName: "leftDelegate"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: row.leftDelegate
        }

        Loader {
            id: rightLoader
            objectName: "rightDelegate"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: row.rightDelegate
        }
    }

    GradientSlider {
        id: gradientSlider
        anchors.top: top.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.rightMargin: 40
    }

    Text {
        objectName: "valueText"
        anchors.left: gradientSlider.right
        anchors.right: parent.right
        anchors.verticalCenter: gradientSlider.verticalCenter
        horizontalAlignment: Text.AlignRight
        font.pixelSize: 12
        text: (row.scaling * gradientSlider.value).toFixed(row.decimals)
        visible: gradientSlider.visible
    }
}
