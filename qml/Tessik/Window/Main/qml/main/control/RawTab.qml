// Stands in for RawTab until it is written, so that its users load.
import QtQuick

Item {
}
