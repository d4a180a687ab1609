import QtQuick 2.15
import Tessik.Controls 0.1

// A controller member read through the module that brings the controller
// into scope: the lint takes it.
Item {
    property real probe: UvcController.zoom
}
