// Stands in for Detail until it is written, so that its users load.
import QtQuick

Text {
}
