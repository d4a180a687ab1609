// Stands in for Checkbox until it is written, so that its users load.
import QtQuick

Rectangle {
}
