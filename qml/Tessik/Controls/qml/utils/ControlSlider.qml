// Stands in for ControlSlider until it is written, so that its users load.
import QtQuick

Rectangle {
}
