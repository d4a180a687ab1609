// Stands in for ColorCardOverlay until it is written, so that its users load.
import QtQuick

Canvas {
}
