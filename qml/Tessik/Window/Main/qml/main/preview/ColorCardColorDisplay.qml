// Stands in for ColorCardColorDisplay until it is written, so that its users load.
import QtQuick

Item {
}
