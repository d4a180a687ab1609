// Stands in for MultiToggle until it is written, so that its users load.
import QtQuick

Rectangle {
}
