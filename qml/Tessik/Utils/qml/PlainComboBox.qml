// Stands in for PlainComboBox until it is written, so that its users load.
import QtQuick

Rectangle {
}
