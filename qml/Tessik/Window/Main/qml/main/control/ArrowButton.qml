// Stands in for ArrowButton until it is written, so that its users load.
import QtQuick

Image {
}
