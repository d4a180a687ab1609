// Stands in for ShadowedRectangle until it is written, so that its users load.
import QtQuick

Rectangle {
}
