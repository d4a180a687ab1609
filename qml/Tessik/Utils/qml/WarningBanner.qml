// Stands in for WarningBanner until it is written, so that its users load.
import QtQuick

Rectangle {
}
