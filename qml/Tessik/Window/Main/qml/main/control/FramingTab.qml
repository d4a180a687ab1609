// Stands in for FramingTab until it is written, so that its users load.
import QtQuick

Item {
}
