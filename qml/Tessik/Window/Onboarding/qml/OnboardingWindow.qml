// Placeholder until the real window is written: a titled, empty window.
import QtQuick
import QtQuick.Window

Window {
    title: "TessikStudio"
    width: 960
    height: 640
    color: "#20242e"

    Text {
        anchors.centerIn: parent
        text: "Onboarding"
        color: "#e8eaf0"
        font.pixelSize: 24
    }
}
