import QtQuick 2.15

// A column whose implicit height follows its children.
Item {
    property alias column: column
    property alias spacing: column.spacing
    default property alias content: column.children

    implicitHeight: column.implicitHeight + column.anchors.topMargin + column.anchors.bottomMargin

    Column {
        id: column
        anchors.fill: parent
    }
}
