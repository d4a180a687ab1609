// Stands in for Navigation until it is written, so that its users load.
import QtQuick

Item {
}
