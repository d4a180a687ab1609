// Stands in for Controls until it is written, so that its users load.
import QtQuick

Item {
}
