import QtQuick 2.15
import Tessik.Config 0.1
import Tessik.Controls 0.1
import Tessik.Utils 0.1

// Turns the camera picture upside down (roll flag 2); tilt follows.
RectangleButton {
    id: button
    width: 50
    height: 26
    radius: 6
    color: "transparent"
    border.width: 1
    border.color: "#7B7B83"

    readonly property bool flipped: UvcController.roll === 2 || UvcController.roll === 3

    Image {
        objectName: "flipIcon"
        anchors.centerIn: parent
        width: 16
        height: 16
        rotation: 270
        mirror: button.flipped
        source: "qrc:/Tessik/Window/Main/images/mirror_32x32.png"
    }

    onClicked: {
        var next = {0: 2, 1: 3, 2: 0, 3: 1}[UvcController.roll]
        if (next !== undefined)
            UvcController.roll = next
        UvcController.tilt = -UvcController.tilt
        ConfigController.profileChanged()
    }
}
