// Stands in for Header until it is written, so that its users load.
import QtQuick

Text {
}
