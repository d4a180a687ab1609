import QtQuick 2.15
import Tessik.Utils 0.1

// A round button of diameter `size`.
RectangleButton {
    property int size: 0

    width: size
    height: size
    radius: size / 2
}
