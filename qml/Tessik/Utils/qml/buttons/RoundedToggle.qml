// Stands in for RoundedToggle until it is written, so that its users load.
import QtQuick

Rectangle {
}
