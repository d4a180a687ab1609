// Stands in for VideoPlayer until it is written, so that its users load.
import QtQuick

Item {
}
