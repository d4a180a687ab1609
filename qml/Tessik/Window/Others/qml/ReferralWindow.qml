// Placeholder until the real window is written: a titled, empty window.
import QtQuick
import QtQuick.Window

Window {
    title: "Referral"
    width: 480
    height: 360
    color: "#20242e"

    Text {
        anchors.centerIn: parent
        text: "Referral"
        color: "#e8eaf0"
        font.pixelSize: 24
    }
}
