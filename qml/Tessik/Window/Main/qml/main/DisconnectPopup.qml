import QtQuick 2.15
import QtQuick.Controls 2.15
import Tessik.Config 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import "Links.js" as Links

// Warns about repeated camera disconnections (a cable or adapter at fault).
Popup {
    id: popup

    implicitWidth: 295
    implicitHeight: 408
    closePolicy: Popup.NoAutoClose
    padding: 0
    visible: RawController.showDisconnectPopUp && ConfigController.ux.disconnectWarningEnabled
    background: ShadowedRectangle {
        color: "#111115"
        radius: 12
    }

    Text {
        id: headline
        objectName: "disconnectText"
        anchors.top: parent.top
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 11
        textFormat: Text.RichText
        text: "\u274C <b>Tessik disconnected " + RawController.todayDisconnectNumber
              + " time(s) today.</b> You may have a faulty cable or USB adapter, causing an unreliable connection."
        font.pixelSize: 12
        lineHeightMode: Text.FixedHeight
        lineHeight: 16
        color: "#FEFEFE"
        wrapMode: Text.WordWrap
    }
    Column {
        id: advice
        anchors.top: headline.bottom
        anchors.topMargin: 18
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 11
        Text {
            text: "Try a different USB cable, port, adapter, or a"
            font.pixelSize: 12
            lineHeightMode: Text.FixedHeight
            lineHeight: 16
            color: "#FEFEFE"
        }
        Row {
            Text {
                text: "direct connection. "
                font.pixelSize: 12
                lineHeightMode: Text.FixedHeight
                lineHeight: 16
                color: "#FEFEFE"
            }
            Text {
                objectName: "adapterListLink"
                text: "See our adapter list for recs."
                font.pixelSize: 12
                font.underline: true
                lineHeightMode: Text.FixedHeight
                lineHeight: 16
                color: "#FEFEFE"
                Pointable {
                    onClicked: Qt.openUrlExternally(Links.adapterList)
                }
            }
        }
    }
    VideoPlayer {
        anchors.top: advice.bottom
        anchors.topMargin: 43
        anchors.left: parent.left
        anchors.leftMargin: 12
        width: 271
        height: 203
        source: "qrc:/Tessik/Window/Onboarding/video/connect.mp4"
        thumbnailSource: "qrc:/Tessik/Window/Onboarding/video/connect.jpg"
    }
    RectangleButton {
        objectName: "disconnectClose"
        anchors.left: parent.left
        anchors.leftMargin: 13
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 15
        width: 68
        height: 28
        radius: 6
        color: "#FFD12E"
        enabled: RawController.isConnect
        opacity: enabled ? 1 : 0.45
        Text {
            anchors.centerIn: parent
            text: "Close"
            font.pixelSize: 12
            font.weight: 700
            color: "#4F4F4F"
        }
        onClicked: {
            RawController.showDisconnectPopUp = false
            popup.close()
        }
    }
    Text {
        objectName: "connectionState"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 14
        text: RawController.isConnect ? "Connected" : "Disconnected"
        color: RawController.isConnect ? "#5AC47D" : "#EB6B63"
        font.pixelSize: 8
        font.weight: 700
        lineHeightMode: Text.FixedHeight
        lineHeight: 16
    }
}
