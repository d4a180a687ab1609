// Stands in for TessikTextArea until it is written, so that its users load.
import QtQuick

Rectangle {
}
