// Placeholder until the real window is written: a titled, empty window.
import QtQuick
import QtQuick.Window

Window {
    title: "TessikStudio"
    width: 1040
    height: 680
    color: "#20242e"

    Text {
        anchors.centerIn: parent
        text: "Main window"
        color: "#e8eaf0"
        font.pixelSize: 24
    }
}
