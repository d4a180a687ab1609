// Stands in for Pointable until it is written, so that its users load.
import QtQuick

MouseArea {
}
