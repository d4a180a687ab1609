// Stands in for IconLink until it is written, so that its users load.
import QtQuick

Item {
}
