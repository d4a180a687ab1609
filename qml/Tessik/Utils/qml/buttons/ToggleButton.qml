import QtQuick 2.15
import Tessik.Utils 0.1

// A pill-shaped toggle with its own text and colours per state.
RectangleToggle {
    id: button

    property string text: "Button"
    property string activeText: text
    property string nonactiveText: text
    property string activeColor: "#000000"
    property string nonactiveColor: "#E8E8E8"
    property string activeTextColor: "snow"
    property string nonactiveTextColor: "#000000"
    property alias font: label.font

    color: active ? activeColor : nonactiveColor
    radius: 1000
    height: 32
    width: metrics.boundingRect.width + 34

    TextMetrics {
        id: metrics
        font: label.font
        text: label.text
    }

    Text {
        id: label
        anchors.centerIn: parent
        font.pixelSize: 14
        font.weight: 600
        text: button.active ? button.activeText : button.nonactiveText
        color: button.active ? button.activeTextColor : button.nonactiveTextColor
    }
}
