// Stands in for ConnectPage until it is written, so that its users load.
import QtQuick

Item {
}
