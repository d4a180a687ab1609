import QtQuick 2.15
import Qt5Compat.GraphicalEffects

// A rectangle with a soft drop shadow. The shadow is drawn only while the
// rectangle is shown: the effect's shaders are built at run time, which hidden
// popups need not pay for.
Rectangle {
    layer.enabled: visible
    layer.effect: DropShadow {
        transparentBorder: true
        color: "#60000000"
        radius: 9
    }
}
