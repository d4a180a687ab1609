// Placeholder until the real window is written: a titled, empty window.
import QtQuick
import QtQuick.Window

Window {
    title: "Resolution warning"
    width: 420
    height: 220
    color: "#20242e"

    Text {
        anchors.centerIn: parent
        text: "Resolution warning"
        color: "#e8eaf0"
        font.pixelSize: 24
    }
}
