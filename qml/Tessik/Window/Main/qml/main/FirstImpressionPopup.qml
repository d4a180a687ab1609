import QtQuick 2.15
import QtQuick.Controls 2.15
import Tessik 0.1
import Tessik.Utils 0.1

// The star rating asked for at the end of the first-run tour.
Popup {
    id: popup

    property alias stars: rating.stars

    x: 60
    y: 60
    implicitWidth: 340
    implicitHeight: 350
    visible: false
    closePolicy: Popup.NoAutoClose
    padding: 0
    background: Rectangle {
        color: "#000000"
        radius: 8
    }

    onClosed: rating.stars = 0

    CircularButton {
        objectName: "firstImpressionClose"
        x: 19
        y: 19
        size: 10
        color: "#EB6B63"
        onClicked: popup.close()
    }
    Text {
        id: title
        anchors.top: parent.top
        anchors.topMargin: 43
        anchors.left: parent.left
        anchors.leftMargin: 19
        anchors.right: parent.right
        anchors.rightMargin: 21
        text: "First Impression"
        font.pixelSize: 24
        lineHeightMode: Text.FixedHeight
        lineHeight: 24
        font.weight: 700
        color: "#FFFFFF"
    }
    Text {
        id: description
        anchors.top: title.bottom
        anchors.topMargin: 13
        anchors.left: parent.left
        anchors.leftMargin: 19
        anchors.right: parent.right
        anchors.rightMargin: 21
        text: "We value user feedback and would love to hear your thoughts. We\u2019ve already released 20+ updates based on input from customers like you. \n\nLet us know how we did so far and how we can improve!"
        font.pixelSize: 14
        lineHeightMode: Text.FixedHeight
        lineHeight: 20
        wrapMode: Text.WordWrap
        color: "#FFFFFF"
    }
    TessikRatingStars {
        id: rating
        objectName: "firstImpressionStars"
        anchors.top: description.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.leftMargin: 19
        maxStars: 5
        starsSize: 28
        starsSpacing: 8
        colorSelected: "#FFCB41"
    }
    Text {
        objectName: "excellent"
        x: rating.x + 188
        anchors.verticalCenter: rating.verticalCenter
        text: "Excellent"
        font.pixelSize: 12
        lineHeightMode: Text.FixedHeight
        lineHeight: 14
        color: "#FFFFFF"
        visible: rating.stars === 5
    }
    RectangleButton {
        objectName: "rateButton"
        anchors.left: parent.left
        anchors.leftMargin: 19
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10
        width: 100
        height: 30
        radius: 8
        color: "#4489F2"
        opacity: rating.stars > 0 ? 1 : 0.5
        Text {
            anchors.centerIn: parent
            text: "Rate"
            font.pixelSize: 14
            font.weight: 500
            color: "#FFFFFF"
        }
        onClicked: {
            if (rating.stars < 1)
                return
            App.feedback.richMediaFeedbackSource = "first_impression"
            App.feedback.submitFeedback(rating.stars, "", [], "first_impression")
            popup.close()
        }
    }
}
