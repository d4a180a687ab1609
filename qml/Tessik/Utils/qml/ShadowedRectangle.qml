import QtQuick 2.15
import Qt5Compat.GraphicalEffects

// A rectangle with a soft drop shadow.
Rectangle {
    layer.enabled: true
    layer.effect: DropShadow {
        transparentBorder: true
        color: "#60000000"
        radius: 9
    }
}
