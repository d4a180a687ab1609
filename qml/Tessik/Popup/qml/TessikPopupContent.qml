// Stands in for TessikPopupContent until it is written, so that its users load.
import QtQuick

Rectangle {
}
