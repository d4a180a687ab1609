// Placeholder until the real window is written: a titled, empty window.
import QtQuick
import QtQuick.Window

Window {
    title: "Animation keyboard"
    width: 520
    height: 200
    color: "#20242e"

    Text {
        anchors.centerIn: parent
        text: "Animation keyboard"
        color: "#e8eaf0"
        font.pixelSize: 24
    }
}
