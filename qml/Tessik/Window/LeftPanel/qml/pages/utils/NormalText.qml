// Stands in for NormalText until it is written, so that its users load.
import QtQuick

Text {
}
