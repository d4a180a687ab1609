import QtQuick 2.15
import Qt5Compat.GraphicalEffects

// A picture shown in one colour, keeping its own alpha.
Item {
    id: root

    property alias source: image.source
    property alias fillMode: image.fillMode
    property color color

    implicitWidth: image.sourceSize.width
    implicitHeight: image.sourceSize.height

    Image {
        id: image
        anchors.fill: parent
        visible: false
    }

    ColorOverlay {
        anchors.fill: image
        source: image
        color: root.color
    }
}
