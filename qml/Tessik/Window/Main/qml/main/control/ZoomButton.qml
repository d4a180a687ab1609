// Stands in for ZoomButton until it is written, so that its users load.
import QtQuick

Item {
}
