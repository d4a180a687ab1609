// Stands in for BlurPadControl until it is written, so that its users load.
import QtQuick

Item {
}
