// Stands in for Preview until it is written, so that its users load.
import QtQuick

Item {
}
