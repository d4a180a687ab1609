// Stands in for Section until it is written, so that its users load.
import QtQuick

Item {
}
