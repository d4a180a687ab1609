// Stands in for HorizontalFill until it is written, so that its users load.
import QtQuick

Rectangle {
}
