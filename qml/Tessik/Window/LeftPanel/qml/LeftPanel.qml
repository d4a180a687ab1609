// Stands in for LeftPanel until it is written, so that its users load.
import QtQuick

Item {
}
