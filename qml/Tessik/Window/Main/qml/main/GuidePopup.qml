import QtQuick 2.15
import QtQuick.Controls 2.15
import Tessik.Auth 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import "Links.js" as Links

// One page of the first-run tour at a time, placed next to what it explains.
Popup {
    id: guide

    property int guideIndex: 0
    property var guideContent: [{
        implicitWidth: 340, implicitHeight: 350, x: 60, y: 60,
        page: "Raw", title: "Color Card Calibration", titleSize: 24,
        description: "Video color is affected by the temperature of your light sources. To calibrate, use the Tessik Color Card.\n\n 1.  Hold up the Color Card next to your face.\n 2.  Wait for color correction to complete.",
        guideLink: Links.productSite
    }]
    readonly property var currentPage: guideContent[Math.max(0, Math.min(guideIndex, guideContent.length - 1))]

    implicitWidth: 340
    implicitHeight: 350
    visible: SonixController.available
    closePolicy: Popup.NoAutoClose
    padding: 0
    background: Rectangle {
        color: "#000000"
        radius: 8
    }

    function syncCoords() {
        // Read the list itself: on a page change this runs before the
        // currentPage binding has caught up with the new index.
        var page = guideContent[Math.max(0, Math.min(guideIndex, guideContent.length - 1))]
        x = page.x
        y = page.y
        implicitWidth = page.implicitWidth
        implicitHeight = page.implicitHeight
        title.font.pixelSize = page.titleSize
        title.lineHeight = page.titleSize
    }

    function next() {
        if (guideIndex >= guideContent.length - 1)
            close()
        else
            guideIndex = guideIndex + 1
    }

    onGuideContentChanged: syncCoords()
    onGuideIndexChanged: {
        syncCoords()
        if (typeof currentPage.finished === "function")
            currentPage.finished()
    }
    Component.onCompleted: {
        syncCoords()
        if (parent && parent.widthChanged)
            parent.widthChanged.connect(syncCoords)
    }
    Component.onDestruction: {
        if (parent && parent.widthChanged)
            parent.widthChanged.disconnect(syncCoords)
    }

    // Keeps the first page in place while the window settles.
    Timer {
        objectName: "guideResync"
        interval: 100
        repeat: true
        running: guide.guideIndex === 0 && AuthController.state === AuthState.Tutorial
        onTriggered: guide.syncCoords()
    }

    CircularButton {
        objectName: "guideClose"
        x: 19
        y: 19
        size: 10
        color: "#EB6B63"
        onClicked: guide.close()
    }
    Text {
        id: title
        objectName: "guideTitle"
        anchors.top: parent.top
        anchors.topMargin: 43
        anchors.left: parent.left
        anchors.leftMargin: 19
        anchors.right: parent.right
        anchors.rightMargin: 21
        text: guide.currentPage.title
        font.weight: 700
        lineHeightMode: Text.FixedHeight
        wrapMode: Text.WordWrap
        color: "#FFFFFF"
    }
    Text {
        objectName: "guideDescription"
        anchors.top: title.bottom
        anchors.topMargin: 13
        anchors.left: parent.left
        anchors.leftMargin: 19
        anchors.right: parent.right
        anchors.rightMargin: 21
        text: guide.currentPage.description
        font.pixelSize: 14
        font.weight: 400
        lineHeightMode: Text.FixedHeight
        lineHeight: 20
        wrapMode: Text.WordWrap
        color: "#FFFFFF"
    }
    RectangleButton {
        objectName: "guideLinkButton"
        anchors.left: parent.left
        anchors.leftMargin: 19
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 19
        width: 100
        height: 30
        radius: 8
        color: "#4489F2"
        Image {
            id: play
            anchors.left: parent.left
            anchors.leftMargin: 15
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            source: "qrc:/Tessik/Window/Main/images/play.png"
        }
        Text {
            anchors.left: play.right
            anchors.leftMargin: 9
            anchors.verticalCenter: parent.verticalCenter
            text: "Guide"
            font.pixelSize: 14
            font.weight: 500
            color: "#FFFFFF"
        }
        onClicked: Qt.openUrlExternally(guide.currentPage.guideLink)
    }
    Item {
        anchors.right: parent.right
        anchors.rightMargin: 38
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 19
        width: 110
        height: 30
        RectangleButton {
            objectName: "guidePrev"
            anchors.left: parent.left
            width: 19
            height: parent.height
            radius: 6
            color: "transparent"
            visible: guide.guideIndex > 0
            VectorImage {
                anchors.centerIn: parent
                source: "qrc:/Tessik/Window/Main/images/prev.svg"
            }
            onClicked: guide.guideIndex = guide.guideIndex - 1
        }
        Text {
            objectName: "guideCounter"
            anchors.centerIn: parent
            text: (guide.guideIndex + 1) + "/" + guide.guideContent.length
            font.pixelSize: 18
            font.weight: 600
            color: "#FFFFFF"
        }
        RectangleButton {
            objectName: "guideNext"
            anchors.right: parent.right
            width: 19
            height: parent.height
            radius: 6
            color: "transparent"
            VectorImage {
                anchors.centerIn: parent
                source: "qrc:/Tessik/Window/Main/images/next.svg"
            }
            onClicked: guide.next()
        }
    }
}
