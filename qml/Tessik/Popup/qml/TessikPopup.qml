import QtQuick 2.15
import QtQuick.Controls 2.15

// A popup card inside the window it is declared in. Any button dismisses it.
Popup {
    id: popup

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

    signal primaryClicked()
    signal secondaryClicked()
    signal show()

    implicitWidth: 300
    implicitHeight: 100
    height: Math.max(implicitHeight, content.minimumHeight)
    padding: 0
    background: Item {}
    closePolicy: Popup.NoAutoClose

    onShow: content.shown = false
    // However it was closed (a request, a button, or the owner closing the
    // Popup itself), it counts as dismissed, so the next request shows it again.
    onClosed: content.shown = true

    Connections {
        target: content
        function onShownChanged() {
            popup.visible = !content.shown
        }
    }

    Component.onCompleted: {
        content.primaryClicked.connect(popup.primaryClicked)
        content.secondaryClicked.connect(popup.secondaryClicked)
    }

    // The card is made outside the deferred content item: the aliases above
    // need it from the start.
    readonly property TessikPopupContent card: TessikPopupContent {
        id: content
    }
    contentItem: content
}
