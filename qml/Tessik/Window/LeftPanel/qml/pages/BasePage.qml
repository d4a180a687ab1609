import QtQuick 2.15
import Tessik.Utils 0.1

// A left-panel page: back button, title, description, content, main button.
Item {
    id: page

    property bool pageEnabled: true
    property bool acceptable: false
    property string titleText
    property string descriptionText
    property string buttonText
    property string backButtonText
    property bool backButtonEnabled: true
    property bool loadingIndicatorEnabled: false
    property Component bottomDelegate
    default property alias content: contentArea.data
    property alias mainButton: mainButton

    signal buttonClicked(var mouse)
    signal backButtonClicked(var mouse)

    readonly property color inkColor: pageEnabled ? "#111115" : "#C5C5C5"

    IconButton {
        id: backButton
        objectName: "backButton"
        x: 44
        y: 46
        width: 20
        height: 8
        icon.source: "qrc:/Tessik/Window/LeftPanel/images/back_arrow_left.png"
        icon.detail: 4
        colorOverlay.color: page.inkColor
        visible: page.backButtonEnabled
        enabled: page.pageEnabled
        onClicked: function(mouse) { page.backButtonClicked(mouse) }
    }
    Text {
        anchors.left: backButton.right
        anchors.leftMargin: 23
        anchors.verticalCenter: backButton.verticalCenter
        text: page.backButtonText
        font.pixelSize: 10
        color: page.inkColor
    }

    Item {
        id: area
        anchors.top: parent.top
        anchors.topMargin: 80
        anchors.left: parent.left
        anchors.leftMargin: 40
        anchors.right: parent.right
        anchors.rightMargin: 40
        anchors.bottom: mainButton.top

        Text {
            id: title
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            text: page.titleText
            font.pixelSize: 28
            font.weight: 700
            color: page.inkColor
            wrapMode: Text.WordWrap
        }
        Text {
            id: description
            anchors.top: title.bottom
            anchors.topMargin: 16
            anchors.left: parent.left
            anchors.right: parent.right
            text: page.descriptionText
            font.pixelSize: 12
            lineHeightMode: Text.FixedHeight
            lineHeight: 20
            wrapMode: Text.WordWrap
            color: page.inkColor
            visible: page.descriptionText !== ""
        }
        Item {
            id: contentArea
            anchors.top: description.visible ? description.bottom : title.bottom
            anchors.topMargin: 16
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
        }
    }

    RectangleButton {
        id: mainButton
        objectName: "mainButton"
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.bottom: bottom.active ? bottom.top : parent.bottom
        anchors.bottomMargin: 20
        height: 52
        radius: 12
        color: page.acceptable && page.pageEnabled ? "#111115" : "#CECECF"
        enabled: page.acceptable
        onClicked: function(mouse) { page.buttonClicked(mouse) }
        Text {
            anchors.centerIn: parent
            text: page.buttonText
            font.pixelSize: 16
            font.weight: 700
            color: "#FEFEFE"
            visible: page.pageEnabled
        }
        LoadingIndicator {
            objectName: "busy"
            anchors.centerIn: parent
            width: 32
            height: 32
            weight: 3
            visible: !page.pageEnabled && page.loadingIndicatorEnabled
        }
    }

    Loader {
        id: bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        enabled: page.pageEnabled
        active: page.bottomDelegate !== null
        sourceComponent: page.bottomDelegate
    }
}
