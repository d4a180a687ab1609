// Stands in for BaseSetting until it is written, so that its users load.
import QtQuick

Item {
}
