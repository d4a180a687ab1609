import QtQuick 2.15
import QtMultimedia
import Qt5Compat.GraphicalEffects

// A rounded video view that loops while visible. Hiding it rewinds, so every
// showing plays from the beginning; a click turns the rounded corners off and on.
// The clip and the video output (with the media back end's drawing context
// behind it) are made when the player is first shown: players on hidden pages
// and popups cost their window nothing.
Item {
    id: player

    property url source
    property string thumbnailSource: ""
    property int fillMode: VideoOutput.PreserveAspectFit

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
            // The layer makes this in a context of its own; the lint cannot follow ids there.
            maskSource: mask // qmllint disable unqualified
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
            videoOutput: output.item
        }

        Loader {
            id: output
            anchors.fill: parent
            active: player.shown
            sourceComponent: VideoOutput {
                // A Loader makes this in a context of its own; the lint cannot follow ids there.
                fillMode: player.fillMode // qmllint disable unqualified
            }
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
