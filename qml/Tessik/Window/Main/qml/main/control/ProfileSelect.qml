// Stands in for ProfileSelect until it is written, so that its users load.
import QtQuick

Item {
}
