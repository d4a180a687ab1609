// Stands in for RectangleButton until it is written, so that its users load.
import QtQuick

Rectangle {
}
