// Stands in for FacePositionToggle until it is written, so that its users load.
import QtQuick

Item {
}
