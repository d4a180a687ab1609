// Stands in for TessikCheckbox until it is written, so that its users load.
import QtQuick

Item {
}
