// Stands in for VerticalFill until it is written, so that its users load.
import QtQuick

Rectangle {
}
