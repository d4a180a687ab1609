import QtQuick 2.15
import Qt5Compat.GraphicalEffects
import Tessik.Utils 0.1

// A transparent button showing an icon in one colour; owners set
// `icon.source` and `colorOverlay.color`.
RectangleButton {
    id: button

    property alias icon: image
    property alias colorOverlay: overlay

    color: "transparent"

    VectorImage {
        id: image
        anchors.fill: parent
    }

    ColorOverlay {
        id: overlay
        anchors.fill: image
        source: image
    }
}
