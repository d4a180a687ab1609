import QtQuick 2.15

// A row whose implicit width follows its children.
Item {
    property alias row: row
    property alias spacing: row.spacing
    default property alias content: row.children

    implicitWidth: row.implicitWidth + row.anchors.leftMargin + row.anchors.rightMargin
    implicitHeight: row.childrenRect.height

    Row {
        id: row
        anchors.fill: parent
    }
}
