// Stands in for ColoredImage until it is written, so that its users load.
import QtQuick

Item {
}
