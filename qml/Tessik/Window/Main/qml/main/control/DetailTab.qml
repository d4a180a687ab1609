// Stands in for DetailTab until it is written, so that its users load.
import QtQuick

Item {
}
