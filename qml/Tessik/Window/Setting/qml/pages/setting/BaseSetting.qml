import QtQuick 2.15

// A labelled setting row. Inner rows meet at the centre, the label ending
// just left of it; outer rows put the label at the left and the control at
// the right edge. A control reaches its row as `parent.parent` (through the
// Loader that holds it).
Item {
    id: setting

    property string name: ""
    property Component delegate: null
    property alias text: label.text
    property bool inner: true
    readonly property Item control: loader.item as Item

    height: Math.max(loader.height, label.height)

    Text {
        id: label
        objectName: "label"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: setting.inner ? undefined : parent.left
        anchors.right: setting.inner ? parent.horizontalCenter : undefined
        anchors.rightMargin: setting.inner ? 10 : 0
        horizontalAlignment: setting.inner ? Text.AlignRight : Text.AlignLeft
        text: setting.name
        font.pixelSize: 12
        color: "#111115"
    }

    Loader {
        id: loader
        objectName: "control"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: setting.inner ? parent.horizontalCenter : undefined
        anchors.right: setting.inner ? undefined : parent.right
        sourceComponent: setting.delegate
    }
}
