import QtQuick 2.15
import Tessik.Utils 0.1
import Tessik.PopupController 0.1
import Tessik.AuthController 0.1
import Tessik.AuthState 0.1

// The body of a popup: a dark card with a message and up to two buttons. It
// shows itself when anyone asks for its id (PopupController.showPopup) and is
// visible exactly while `shown` is false.
Rectangle {
    id: card

    property string popupId: ""
    property string descriptionText: ""
    property string primaryText: ""
    property string secondaryText: ""
    property color primaryColor: "#4489F2"
    property color primaryTextColor: "#FFFFFF"
    property color secondaryColor: "#C5C5C5"
    property color secondaryTextColor: "#FFFFFF"
    property bool persistent: false
    property bool shown: true
    property alias timeout: dismissTimer.interval
    property int minimumHeight: description.height + 70
    property Component button: RectangleButton {
        property alias text: label.text
        property alias textColor: label.color

        implicitWidth: Math.max(82, label.implicitWidth + 20)
        implicitHeight: 26
        radius: 6
        visible: text !== ""

        Text {
            id: label
            anchors.centerIn: parent
            font.pixelSize: 12
            font.weight: 700
        }
    }

    signal primaryClicked()
    signal secondaryClicked()

    // Notices that make no sense before the user has even signed in.
    readonly property var hiddenDuringOnboarding: ["external_app_change_your_resolution", "tessik_broker_not_installed"]

    function onShowPopup(id) {
        if (hiddenDuringOnboarding.indexOf(id) >= 0 && AuthController.state === AuthState.Onboarding)
            return
        if (id === popupId)
            shown = false
    }

    function onHidePopup(id) {
        if (id === popupId)
            shown = true
    }

    function press(primary) {
        if (primary)
            primaryClicked()
        else
            secondaryClicked()
        if (!persistent)
            shown = true
    }

    implicitWidth: 300
    implicitHeight: 100
    radius: 8
    color: "#111115"
    visible: !shown

    onVisibleChanged: {
        if (visible && timeout > 0)
            dismissTimer.restart()
        else
            dismissTimer.stop()
    }

    Component.onCompleted: {
        PopupController.showPopup.connect(card.onShowPopup)
        PopupController.hidePopup.connect(card.onHidePopup)
    }
    Component.onDestruction: {
        PopupController.showPopup.disconnect(card.onShowPopup)
        PopupController.hidePopup.disconnect(card.onHidePopup)
    }

    Timer {
        id: dismissTimer
        objectName: "dismissTimer"
        interval: 0
        repeat: false
        onTriggered: {
            if (interval > 0)
                card.shown = true
        }
    }

    // Nothing beneath the card takes its clicks.
    MouseArea {
        anchors.fill: parent
    }

    Text {
        id: description
        objectName: "description"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 15
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        font.pixelSize: 12
        font.weight: 700
        lineHeight: 18
        lineHeightMode: Text.FixedHeight
        wrapMode: Text.Wrap
        color: "#FEFEFE"
        text: card.descriptionText
        visible: text !== ""
    }

    Loader {
        id: primaryButton
        objectName: "primaryButton"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.leftMargin: 20
        anchors.bottomMargin: 15
        sourceComponent: card.button
        onLoaded: {
            item.color = Qt.binding(function () { return card.primaryColor })
            item.textColor = Qt.binding(function () { return card.primaryTextColor })
            item.text = Qt.binding(function () { return card.primaryText })
            item.clicked.connect(function () { card.press(true) })
        }
    }

    Loader {
        id: secondaryButton
        objectName: "secondaryButton"
        anchors.left: primaryButton.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 10
        anchors.bottomMargin: 15
        sourceComponent: card.button
        onLoaded: {
            item.color = Qt.binding(function () { return card.secondaryColor })
            item.textColor = Qt.binding(function () { return card.secondaryTextColor })
            item.text = Qt.binding(function () { return card.secondaryText })
            item.clicked.connect(function () { card.press(false) })
        }
    }
}
