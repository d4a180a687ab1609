import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import Tessik.Config 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import Tessik.Preview.PreviewController 0.1
import "../Links.js" as Links

// How to pick the virtual camera in a video-call program, while none uses it.
Popup {
    id: popup
    objectName: "plusGuide"

    implicitWidth: 308
    implicitHeight: 366
    closePolicy: Popup.NoAutoClose
    padding: 0
    // A tab page is built before it is placed in the window; the popup can
    // show only once it is there.
    readonly property bool placed: parent !== null && parent.Window.window !== null
    visible: placed && SonixController.available && !PreviewController.vcam.inUse
             && ConfigController.ux.plusNotificationEnabled
    background: ShadowedRectangle {
        color: "#111115"
        radius: 12
    }

    Row {
        id: logos
        x: 13
        y: 13
        spacing: 8
        Repeater {
            model: ["zoom.png", "meet.png", "teams.png"]
            delegate: Image {
                id: logo

                required property string modelData

                width: 20
                height: 20
                source: "qrc:/Tessik/Window/Main/images/plus_guide/" + logo.modelData
            }
        }
    }
    Text {
        id: text
        anchors.top: logos.bottom
        anchors.topMargin: 11
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.right: parent.right
        anchors.rightMargin: 27
        textFormat: Text.RichText
        text: "<b>Tessik Camera - Plus</b> gives you AI powered effects. Setup only takes 30s, just open your video conferencing app and navigate to the Camera selection settings. Below is an example in Zoom."
        font.pixelSize: 12
        lineHeightMode: Text.FixedHeight
        lineHeight: 16
        color: "#FEFEFE"
        wrapMode: Text.WordWrap
    }
    Image {
        anchors.top: text.bottom
        anchors.topMargin: 15
        anchors.horizontalCenter: parent.horizontalCenter
        width: 280
        height: 165
        source: "qrc:/Tessik/Window/Main/images/plus_guide.png"
    }
    Row {
        anchors.left: parent.left
        anchors.leftMargin: 13
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 15
        spacing: 8
        RectangleButton {
            objectName: "setupPlus"
            width: 87
            height: 28
            radius: 6
            color: "#4489F2"
            Text {
                anchors.centerIn: parent
                text: "Setup Plus"
                font.pixelSize: 12
                font.weight: 700
                color: "#FFFFFF"
            }
            // The lint does not follow "../" to the generated Links.js.
            onClicked: Qt.openUrlExternally(Links.plusSetupPage) // qmllint disable type property
        }
        RectangleButton {
            objectName: "dismissPlus"
            width: 82
            height: 28
            radius: 6
            color: "#FFD12E"
            Text {
                anchors.centerIn: parent
                text: "Dismiss"
                font.pixelSize: 12
                font.weight: 700
                color: "#111115"
            }
            onClicked: popup.close()
        }
    }
}
