import QtQuick 2.15
import QtQuick.Window 2.15
import QtMultimedia
import QtTest 1.2
import Tessik.Testing 0.1
import Tessik.Utils 0.1

// What the graphical effects draw, on a real OpenGL scene graph (under Xvfb
// with Mesa): the software scene graph draws no effect at all.
Item {
    id: root
    width: 240
    height: 160

    Rectangle {
        anchors.fill: parent
        color: "#FFFFFF"
    }

    TestCase {
        id: testCase
        name: "Pixels"
        when: windowShown

        readonly property string square: Harness.testData("qml/opaque_square.png")

        Component { id: coloredImage; ColoredImage { width: 32; height: 32 } }
        Component { id: iconButton; IconButton { width: 32; height: 32 } }
        Component { id: toggle; RectangleToggle { width: 60; height: 30; color: "#000000" } }
        Component { id: videoPlayer; VideoPlayer {} }

        function initTestCase() {
            Harness.takeWarnings()
        }

        function cleanup() {
            compare(Harness.takeWarnings(), [])
        }

        function pixelAt(item, x, y) {
            var p = item.mapToItem(null, x, y)
            var dpr = root.Window.window.devicePixelRatio
            return Harness.pixel(root.Window.window, Math.round(p.x * dpr), Math.round(p.y * dpr))
        }

        function near(actual, expected, tolerance) {
            var e = Qt.color(expected)
            return Math.abs(actual.r - e.r) * 255 <= tolerance && Math.abs(actual.g - e.g) * 255 <= tolerance
                    && Math.abs(actual.b - e.b) * 255 <= tolerance
        }

        function test_recoloured_pictures_data() {
            return [
                { tag: "ColoredImage blue", component: coloredImage, props: { color: "#4489F2" }, colour: "#4489F2" },
                { tag: "ColoredImage ink", component: coloredImage, props: { color: "#111115" }, colour: "#111115" },
                { tag: "IconButton red", component: iconButton, props: {}, overlay: "#EB6B63", colour: "#EB6B63" },
            ]
        }
        function test_recoloured_pictures(data) {
            var item = createTemporaryObject(data.component, root, data.props)
            if (data.component === iconButton) {
                item.icon.source = square
                item.colorOverlay.color = data.overlay
            } else {
                item.source = square
            }
            tryVerify(function () { return near(pixelAt(item, 16, 16), data.colour, 2) }, 5000,
                      "centre of the picture in " + data.colour)
        }

        // "#bcfefefe" over the control: near-white, with the control showing through.
        function test_disabled_veil_data() {
            return [
                { tag: "toggle enabled", component: toggle, enabled: true, x: 30, y: 15, colour: "#000000" },
                { tag: "toggle disabled", component: toggle, enabled: false, x: 30, y: 15, colour: "#BBBBBB" },
            ]
        }
        function test_disabled_veil(data) {
            var item = createTemporaryObject(data.component, root, { enabled: data.enabled })
            tryVerify(function () { return near(pixelAt(item, data.x, data.y), data.colour, 3) }, 5000,
                      String(pixelAt(item, data.x, data.y)))
        }

        // Shown again, the clip starts from its beginning.
        function test_video_restarts_when_shown_again() {
            var player = createTemporaryObject(videoPlayer, root, { source: Harness.testData("qml/clip.mp4"), width: 64, height: 48 })
            var media = null
            tryVerify(function () { return (media = findChild(player, "media")) !== null }, 5000, "no media player")
            tryVerify(function () { return media.position > 1200 }, 15000, "the clip plays")
            player.visible = false
            tryVerify(function () { return media.playbackState !== MediaPlayer.PlayingState }, 5000, "hidden, it plays on")
            var firstPosition = -1
            media.positionChanged.connect(function () {
                if (firstPosition < 0 && media.position > 0)
                    firstPosition = media.position
            })
            player.visible = true
            tryCompare(media, "playbackState", MediaPlayer.PlayingState)
            tryVerify(function () { return firstPosition > 0 }, 15000)
            verify(firstPosition < 1000, "started again at " + firstPosition)
        }

        // A player made hidden (on a page or popup not yet shown) has no media
        // player yet, so its window never waits for the media back end; it
        // plays once it is shown, from the start.
        function test_video_made_hidden_plays_when_shown() {
            var player = createTemporaryObject(videoPlayer, root, { source: Harness.testData("qml/clip.mp4"), width: 64, height: 48, visible: false })
            compare(findChild(player, "media"), null, "a hidden player made its media player")
            player.visible = true
            var media = null
            tryVerify(function () { return (media = findChild(player, "media")) !== null }, 5000, "no media player once shown")
            tryCompare(media, "playbackState", MediaPlayer.PlayingState)
            tryVerify(function () { return media.position > 0 }, 15000, "the clip plays")
        }

        function test_video_click_turns_the_rounded_corners_off_and_on() {
            var player = createTemporaryObject(videoPlayer, root, { width: 64, height: 48 })
            var rounded = findChild(player, "rounded")
            verify(rounded.layer.enabled)
            mouseClick(player)
            verify(!rounded.layer.enabled)
            mouseClick(player)
            verify(rounded.layer.enabled)
        }
    }
}
