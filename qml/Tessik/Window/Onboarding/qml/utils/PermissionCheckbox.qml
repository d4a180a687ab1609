import QtQuick 2.15
import Tessik.Utils 0.1

// One permission the program needs, ticked once the system has granted it.
Item {
    id: row

    property bool granted: false
    property bool clicked: false
    property string text: ""

    signal checkPermission()
    signal requestPermission()
    signal requestPermissionResults(bool granted)

    implicitWidth: box.width + label.width + 8
    implicitHeight: box.height

    onRequestPermissionResults: function (result) { row.granted = result }

    Checkbox {
        id: box
        checked: row.granted
    }

    Text {
        id: label
        anchors.left: box.right
        anchors.leftMargin: 8
        anchors.verticalCenter: box.verticalCenter
        text: row.text
        font.pixelSize: 12
        color: "#000000"
    }
}
