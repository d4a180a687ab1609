// Stands in for Control until it is written, so that its users load.
import QtQuick

Item {
}
