// Stands in for TessikTextBox until it is written, so that its users load.
import QtQuick

Rectangle {
}
