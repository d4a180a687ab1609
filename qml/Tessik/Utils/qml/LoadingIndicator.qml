import QtQuick 2.15
import QtQuick.Shapes 1.15

// A small busy arc that grows, then lets its tail catch up, while it turns.
// It animates only while visible and starts afresh each time it is shown.
Shape {
    id: indicator

    property int weight: 2
    property bool ahead: true
    property real start
    property real sweep

    width: 8
    height: 8

    ShapePath {
        strokeWidth: indicator.weight
        strokeColor: "#C5C5C5"
        fillColor: "transparent"

        PathAngleArc {
            centerX: indicator.width / 2
            centerY: indicator.height / 2
            radiusX: indicator.width / 2
            radiusY: indicator.height / 2
            startAngle: indicator.ahead ? indicator.start : (indicator.start + indicator.sweep) % 360
            sweepAngle: indicator.ahead ? indicator.sweep : 360 - indicator.sweep
        }
    }

    NumberAnimation on start {
        from: 0
        to: 360
        duration: 2000
        loops: Animation.Infinite
        running: indicator.visible
    }

    SequentialAnimation on sweep {
        loops: Animation.Infinite
        running: indicator.visible

        NumberAnimation {
            from: 0
            to: 360
            duration: 800
        }
        ScriptAction {
            // A script, not a binding: the lint takes its value for a wrong type.
            script: indicator.ahead = !indicator.ahead // qmllint disable type
        }
    }
}
