import QtQuick 2.15
import Tessik.Utils 0.1

// A popup card in a window of its own, on top of every other window.
BorderlessWindow {
    id: window

    property alias popupId: content.popupId
    property alias descriptionText: content.descriptionText
    property alias primaryText: content.primaryText
    property alias primaryColor: content.primaryColor
    property alias primaryTextColor: content.primaryTextColor
    property alias secondaryText: content.secondaryText
    property alias secondaryColor: content.secondaryColor
    property alias secondaryTextColor: content.secondaryTextColor
    property alias shown: content.shown
    property alias timeout: content.timeout
    property alias persistent: content.persistent

    signal primaryClicked()
    signal secondaryClicked()

    staticWidth: 300
    staticHeight: 100
    visible: false

    Connections {
        target: content
        function onShownChanged() {
            if (content.shown)
                window.hide()
            else
                window.open()
        }
    }

    Component.onCompleted: {
        window.flags = window.flags | Qt.WindowStaysOnTopHint
        content.primaryClicked.connect(window.primaryClicked)
        content.secondaryClicked.connect(window.secondaryClicked)
    }

    TessikPopupContent {
        id: content
        anchors.fill: parent
    }
}
