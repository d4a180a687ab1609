import QtQuick 2.15
import Tessik.Controls 0.1

// spelled_member.qml with the member misspelt: the lint must refuse it, which
// it can only do when the tooling knows the controller's members.
Item {
    property real probe: UvcController.zoomm
}
