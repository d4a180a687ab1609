import QtQuick 2.15
import QtMultimedia
import Qt5Compat.GraphicalEffects

// A rounded video view that loops while visible. Hiding it rewinds, so every
// showing plays from the beginning; a click turns the rounded corners off and on.
// The media player and the video output are made when the player is first
// shown: the first of them starts the media back end, which may take long
// (on a first run it surveys the system's codecs), and the video output brings
// its drawing context. Players on hidden pages and popups cost their window
// nothing, and no window waits for the back end before it is first shown.
Item {
    id: player

    property url source
    property string thumbnailSource: ""
    property int fillMode: VideoOutput.PreserveAspectFit

    implicitWidth: 338
    implicitHeight: 253

    property bool shown: false

    onVisibleChanged: if (visible) shown = true
    Component.onCompleted: if (visible) shown = true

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

        Loader {
            anchors.fill: parent
            active: player.shown
            asynchronous: true
            // The player comes first, so it goes (and stops its stream) before
            // the output it draws into. A Loader makes this in a context of
            // its own; the lint cannot follow ids there.
            sourceComponent: Item {
                MediaPlayer {
                    id: media
                    objectName: "media"
                    loops: MediaPlayer.Infinite
                    source: player.source // qmllint disable unqualified
                    videoOutput: output

                    // Stopping waits for the media back end, which in turn
                    // waits for this thread to take its latest picture, for a
                    // few hundred ms; pausing does not wait. A hidden player
                    // pauses, so the click that hid it shows its outcome at
                    // once, and goes back to the start when it is shown again.
                    property bool rewind: false

                    function followVisibility() {
                        if (player.visible) { // qmllint disable unqualified
                            if (rewind) {
                                rewind = false
                                stop()
                            }
                            play()
                        } else if (playbackState === MediaPlayer.PlayingState) {
                            pause()
                            rewind = true
                        }
                    }

                    Component.onCompleted: followVisibility()
                }

                VideoOutput {
                    id: output
                    anchors.fill: parent
                    fillMode: player.fillMode // qmllint disable unqualified
                }

                Connections {
                    target: player // qmllint disable unqualified
                    function onVisibleChanged() { media.followVisibility() }
                }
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
