import QtQuick 2.15
import QtQuick.Controls 2.15

// A slider on a thin gradient track, with a thicker recommended band that
// shows the track's own colours, and a round handle.
Slider {
    id: slider

    property real range: to - from
    property real recFrom: 0
    property real recTo: 0
    property real recRange: recTo - recFrom
    property string leftColor: "#111115"
    property string rightColor: "#111115"
    property alias gradient: track.gradient

    // The band's gradient is the track's, stretched so that each colour lies
    // over the same spot of the track. The widths come from the camera and are
    // not checked there: a band or a track of no width gets no gradient.
    function buildBandGradient() {
        var stops = track.gradient ? track.gradient.stops : []
        if (!(range > 0) || !(recRange > 0) || stops.length === 0) {
            band.gradient = null
            return
        }
        var f = (recFrom - from) / range
        var r = recRange / range
        var built = bandGradient.createObject(band)
        let built_stops = new Array()
        for (var i = 0; i < stops.length; ++i)
            built_stops.push(bandStop.createObject(built, { position: (stops[i].position - f) / r, color: stops[i].color }))
        built.stops = built_stops
        var old = band.gradient
        band.gradient = built
        if (old)
            old.destroy()
    }

    value: (to + from) / 2

    // An owner's bindings (limits, band, gradient) reach the slider one by one
    // while the row is being made; a band built in between would make its
    // objects while the limits are still being set, and re-enter `range`. So
    // the band is built once the row is complete, and follows recFrom and
    // recTo from then on.
    property bool bandReady: false
    Component.onCompleted: {
        bandReady = true
        buildBandGradient()
    }
    onRecFromChanged: {
        if (bandReady)
            buildBandGradient()
    }
    onRecToChanged: {
        if (bandReady)
            buildBandGradient()
    }
    // A band that had nothing to map onto gets its gradient once the track has a width.
    onRangeChanged: {
        if (bandReady && !band.gradient && range > 0)
            buildBandGradient()
    }

    Component {
        id: bandGradient
        Gradient {
            orientation: Gradient.Horizontal
        }
    }
    Component {
        id: bandStop
        GradientStop {}
    }

    // The track is made outside the deferred background: the gradient alias
    // and the band need it from the start.
    readonly property Rectangle trackItem: Rectangle {
        id: track
        objectName: "track"
        x: slider.leftPadding
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        implicitWidth: 200
        implicitHeight: 2
        width: slider.availableWidth
        height: 2
        radius: 2
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: slider.leftColor }
            GradientStop { position: 1.0; color: slider.rightColor }
        }

        Rectangle {
            id: band
            objectName: "band"
            y: -1
            height: 3
            radius: 2
            visible: slider.range > 0
            x: slider.range > 0 ? track.width * (slider.recFrom - slider.from) / slider.range : 0
            width: slider.range > 0 ? track.width * (slider.recTo - slider.from) / slider.range - x : 0
        }
    }
    background: track

    handle: Rectangle {
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        implicitWidth: 16
        implicitHeight: 16
        radius: 8
        color: slider.pressed ? "#F0F0F0" : "#FEFEFE"
        border.color: "#111115"
        border.width: 1
    }

    // Washes a disabled slider out.
    Rectangle {
        objectName: "disabledVeil"
        anchors.fill: parent
        color: "#bcfefefe"
        z: 1000
        visible: !slider.enabled
    }
}
