pragma ComponentBehavior: Bound
import QtQuick 2.15
import QtQuick.Controls 2.15
import Tessik.Utils 0.1

// A drop-down list of strings with a tick at the selection. It never sets
// `selection` itself: owners answer `selected`.
Rectangle {
    id: combo

    property var model: []
    property string selection: ""

    readonly property int count: model ? model.length : 0
    readonly property bool knowsSelection: {
        for (let i = 0; i < count; ++i) {
            if (model[i] === selection)
                return true
        }
        return false
    }

    signal selected(string value)

    // A text that shortens itself until it fits its width: each round drops
    // four characters and adds "...", so one more character of the full text
    // goes per round.
    component ShortText: Text {
        id: shortText

        property string fullText: ""

        function restart() {
            text = fullText.trim()
        }

        function shorten() {
            if (contentWidth <= width)
                return
            var next = text.slice(0, -4).trim() + "..."
            if (next !== text)
                text = next
        }

        text: fullText.trim()
        onFullTextChanged: restart()
        onWidthChanged: {
            restart()
            shorten()
        }
        onContentWidthChanged: shorten()
    }

    enabled: count > 0
    radius: 8
    color: "transparent"
    border.width: 1
    border.color: enabled ? "#7B7B83" : "#C5C5C5"

    onModelChanged: list.close()
    onVisibleChanged: {
        if (!visible)
            list.close()
    }

    ShortText {
        id: face
        objectName: "face"
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: arrow.left
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        font.pixelSize: 12
        fullText: combo.selection
        color: combo.enabled && combo.knowsSelection ? "#111115" : "#C5C5C5"
    }

    ColoredImage {
        id: arrow
        objectName: "arrow"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 8
        height: 5
        source: "qrc:/Tessik/Utils/images/dropdown.png"
        color: combo.enabled ? "#7B7B83" : "#C5C5C5"
    }

    MouseArea {
        anchors.fill: parent
        onPressed: {
            if (list.opened)
                list.close()
            else
                list.open()
        }
    }

    Popup {
        id: list
        objectName: "list"
        y: combo.height + 6
        width: combo.width
        height: Math.min(200, implicitContentHeight + 24)
        padding: 12
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

        background: ShadowedRectangle {
            color: "#FFFFFF"
            radius: 6
        }

        contentItem: ListView {
            objectName: "entries"
            implicitHeight: contentHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: combo.model
            ScrollBar.vertical: ScrollBar {}

            delegate: entryDelegate
        }
    }

    // Named outside the popup's content: the entries' names stay out of the
    // deferred content item.
    Component {
        id: entryDelegate

        Item {
            id: entry

            required property string modelData

            width: ListView.view.width
            height: 30

            ShortText {
                anchors.left: parent.left
                anchors.right: tick.left
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: 12
                color: "#111115"
                fullText: entry.modelData
            }

            Image {
                id: tick
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 10
                height: 7
                sourceSize.width: 10
                sourceSize.height: 7
                source: "qrc:/Tessik/Utils/images/check_mark.svg"
                visible: entry.modelData === combo.selection
            }

            MouseArea {
                anchors.fill: parent
                onPressed: {
                    combo.selected(entry.modelData)
                    list.close()
                }
            }
        }
    }
}
