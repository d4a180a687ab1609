pragma ComponentBehavior: Bound
import QtQuick 2.15
import QtMultimedia
import Qt5Compat.GraphicalEffects

// A rounded video view that loops while visible. Hiding it rewinds, so every
// showing plays from the beginning; a click turns the rounded corners off and on.
// The clip is opened when the player is first shown: players on hidden pages
// and popups cost their window nothing.
Item {
    id: player

    property url source
    property string thumbnailSource: ""
    property alias fillMode: output.fillMode

    implicitWidth: 338
    implicitHeight: 253

    property bool shown: false

    function followVisibility() {
        if (visible) {
            shown = true
            media.play()
        } else {
            media.stop()
        }
    }

    onVisibleChanged: followVisibility()
    Component.onCompleted: followVisibility()

    Item {
        id: rounded
        objectName: "rounded"
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: mask
        }

        Image {
            anchors.fill: parent
            source: player.thumbnailSource
        }

        MediaPlayer {
            id: media
            objectName: "media"
            loops: MediaPlayer.Infinite
            source: player.shown ? player.source : ""
            videoOutput: output
        }

        VideoOutput {
            id: output
            anchors.fill: parent
        }
    }

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: 12
        color: "black"
        visible: false
    }

    MouseArea {
        anchors.fill: parent
        onClicked: rounded.layer.enabled = !rounded.layer.enabled
    }
}
