import QtQuick 2.15
import QtQuick.Controls 2.15
import Tessik.Utils 0.1

// Why the camera may not answer, with the list of adapters known to work.
Popup {
    id: popup

    property string adapterListUrl: ""

    implicitWidth: 308
    implicitHeight: 165
    closePolicy: Popup.NoAutoClose
    padding: 0

    background: ShadowedRectangle {
        color: "#111115"
        radius: 12
    }

    contentItem: Item {
        Text {
            objectName: "failureText"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.topMargin: 13
            anchors.leftMargin: 14
            anchors.rightMargin: 27
            textFormat: Text.RichText
            font.pixelSize: 12
            lineHeightMode: Text.FixedHeight
            lineHeight: 16
            wrapMode: Text.WordWrap
            color: "#FEFEFE"
            text: "<b>❌ Tessik failed to connect.</b> Your USB connection is unreliable, there may be a faulty cable or adapter.<br><br>Try a different USB cable, port, adapter, or a direct connection. "
                  + "<a href='" + popup.adapterListUrl + "'><font color='#FEFEFE'>See our adapter list for recs.</font></a>"
            onLinkActivated: function (link) { Qt.openUrlExternally(link) }

            HoverHandler {
                cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
            }
        }

        RectangleButton {
            objectName: "closeButton"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.leftMargin: 12
            anchors.bottomMargin: 16
            width: 56
            height: 28
            radius: 6
            color: "#FFD12E"
            onClicked: popup.close()

            Text {
                anchors.centerIn: parent
                text: "Close"
                font.pixelSize: 12
                font.weight: 700
                color: "#111115"
            }
        }
    }
}
