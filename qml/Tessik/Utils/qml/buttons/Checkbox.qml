import QtQuick 2.15

// The check box square alone; it takes no input.
Rectangle {
    property bool checked: false

    implicitWidth: 14
    implicitHeight: 14
    radius: 4
    border.color: "#4489F2"
    border.width: 1
    color: checked ? "#5895f3" : "#00ffffff"

    Image {
        anchors.centerIn: parent
        width: 9
        height: 6
        sourceSize.width: 9
        sourceSize.height: 6
        source: "qrc:/Tessik/Utils/images/check_mark_white.svg"
        visible: parent.checked
    }
}
