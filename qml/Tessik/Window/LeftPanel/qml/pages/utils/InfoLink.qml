// Stands in for InfoLink until it is written, so that its users load.
import QtQuick

Item {
}
