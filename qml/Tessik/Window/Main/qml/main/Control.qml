pragma ComponentBehavior: Bound
import QtQuick 2.15
import QtQuick.Controls 2.15
import "control" as Tabs

// The control panel: profile selector, the tab row and the current tab.
Item {
    id: control

    property var tabTags: ["Raw", "Framing", "Detail"]
    property string selectedTabTag: "Raw"
    property alias view: view

    property Component rawTab: Component { Tabs.RawTab {} }
    property Component framingTab: Component { Tabs.FramingTab {} }
    property Component detailTab: Component { Tabs.DetailTab {} }

    function tabComponent(tag) {
        if (tag === "Framing")
            return framingTab
        if (tag === "Detail")
            return detailTab
        return rawTab
    }

    onSelectedTabTagChanged: view.replace(null, tabComponent(selectedTabTag), {}, StackView.Immediate)

    Tabs.ProfileSelect {
        id: profileSelect
        objectName: "profileSelect"
        anchors.top: parent.top
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        height: 26
    }

    Row {
        id: tabRow
        anchors.top: profileSelect.bottom
        anchors.topMargin: 31
        anchors.left: parent.left
        anchors.leftMargin: 22
        height: 22

        Repeater {
            model: control.tabTags
            delegate: Item {
                id: tab

                required property string modelData

                objectName: "tab_" + tab.modelData
                width: 80
                height: 22
                readonly property bool selected: control.selectedTabTag === tab.modelData
                Text {
                    anchors.centerIn: parent
                    text: tab.modelData
                    font.pixelSize: 14
                    font.weight: parent.selected ? 700 : 400
                    color: "#000000"
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    anchors.left: parent.left
                    anchors.right: parent.right
                    height: parent.selected ? 2 : 1
                    color: "#111115"
                    opacity: parent.selected ? 1 : 0.1
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: control.selectedTabTag = tab.modelData
                }
            }
        }
    }

    StackView {
        id: view
        objectName: "tabView"
        anchors.top: tabRow.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        initialItem: control.rawTab
        pushEnter: null
        pushExit: null
        popEnter: null
        popExit: null
        replaceEnter: null
        replaceExit: null
    }
}
