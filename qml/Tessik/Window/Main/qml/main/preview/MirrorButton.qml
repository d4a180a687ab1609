import QtQuick 2.15
import Tessik.Config 0.1
import Tessik.Controls 0.1
import Tessik.Utils 0.1

// Mirrors the camera picture left to right (roll flag 1); pan follows.
RectangleButton {
    id: button
    width: 50
    height: 26
    radius: 6
    color: "transparent"
    border.width: 1
    border.color: "#7B7B83"

    readonly property bool mirrored: UvcController.roll === 1 || UvcController.roll === 3

    Image {
        objectName: "mirrorIcon"
        anchors.centerIn: parent
        width: 16
        height: 16
        mirror: button.mirrored
        source: "qrc:/Tessik/Window/Main/images/mirror_32x32.png"
    }

    onClicked: {
        var next = {0: 1, 1: 0, 2: 3, 3: 2}[UvcController.roll]
        if (next !== undefined)
            UvcController.roll = next
        UvcController.pan = -UvcController.pan
        ConfigController.profileChanged()
    }
}
