import QtQuick 2.15
import Tessik.System 0.1
import Tessik.Utils 0.1
import "OthersLinks.js" as Links

// Asks before an AI processing resolution above 720 lines is applied: the
// higher one only once the user has ticked all three acknowledgements.
TessikWindow {
    id: root

    staticWidth: 372
    staticHeight: 435
    title: "Tessik - Warning"
    name: "resolution warning window"

    readonly property bool acceptable: resourceBox.checked && laggyBox.checked && useCaseBox.checked

    readonly property color highFillIdle: "#FEB8B8"
    readonly property color highFillReady: "#FC1414"

    property Component buttonComponent: RectangleButton {
        property string text: ""
        width: 154
        height: 36
        radius: 8

        Text {
            anchors.centerIn: parent
            text: parent.text
            font.pixelSize: 12
            font.weight: Font.Bold
            color: "#FFFFFF"
        }
    }

    property Component textComponent: Text {
        font.pixelSize: 12
        color: "#111115"
        onLinkActivated: function (link) {
            Qt.openUrlExternally(link)
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }

    // "1920 x 1080" -> "1080p"; anything without a height below 2160 -> "4k".
    function resolutionName(resolution) {
        const parts = resolution.split("x")
        if (parts.length >= 2) {
            const height = parseInt(parts[1])
            if (height < 2160)
                return height + "p"
        }
        return "4k"
    }

    function updateButton(name, percentage) {
        highButton.item.text = "Use " + name + " Anyways"
    }
    function updateText(name, percentage) {
        resourceBox.text = name + " will consume " + percentage + " more system resources."
    }
    function resetState() {
        resourceBox.checked = false
        laggyBox.checked = false
        useCaseBox.checked = false
        highButton.item.color = root.highFillIdle
    }

    function refresh() {
        if (!highButton.item)
            return
        const name = resolutionName(RawController.pendingResolution)
        const percentage = name === "4k" ? "900%" : "220%"
        updateButton(name, percentage)
        updateText(name, percentage)
    }

    function boxClicked() {
        highButton.item.color = acceptable ? highFillReady : highFillIdle
    }

    // A dot, then a wrapping text of the text component.
    component Bullet: Row {
        id: bullet
        property string text: ""
        property Component textComponent: null

        Item {
            width: 18
            height: 18

            Rectangle {
                anchors.centerIn: parent
                width: 4
                height: 4
                radius: 2
                color: "#111115"
            }
        }

        Loader {
            id: bulletText
            objectName: "bulletText"
            width: bullet.width - 18
            sourceComponent: bullet.textComponent
            onLoaded: {
                item.width = Qt.binding(function () { return bulletText.width })
                item.wrapMode = Text.WordWrap
                item.lineHeightMode = Text.FixedHeight
                item.lineHeight = 18
                item.textFormat = Text.StyledText
                item.text = Qt.binding(function () { return bullet.text })
            }
        }
    }

    Connections {
        target: RawController
        function onPendingResolutionChanged() {
            root.refresh()
        }
    }

    Item {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        // 17 from the window's top edge: the picture sits beside the close
        // dot, not below it.
        anchors.topMargin: 17 - parent.y
        anchors.bottomMargin: 20

        Image {
            id: picture
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            width: 48
            height: 48
            source: "qrc:/Tessik/Window/Others/images/warning_big.png"
        }

        Text {
            id: heading
            anchors.top: picture.bottom
            anchors.topMargin: 16
            anchors.left: parent.left
            text: "Warning: high AI processing resolution selected."
            font.pixelSize: 12
            color: "#111115"
        }

        Column {
            id: bullets
            anchors.top: heading.bottom
            anchors.topMargin: 20
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 6

            Bullet {
                objectName: "bullet0"
                width: parent.width
                textComponent: root.textComponent
                text: "Your Tessik always captures at the maximum 4K resolution giving you the best image quality."
            }
            Bullet {
                objectName: "bullet1"
                width: parent.width
                textComponent: root.textComponent
                text: "AI effects at higher resolutions will cost extra system resources without improving quality "
                      + "<b>due to limitations in Zoom / MS Teams / Google Meet</b>. These apps limit most calls to "
                      + "360p or 720p. <a href='" + Links.processingResolutionPage
                      + "'><font color='#4489F2'>Click here</font></a> to learn more."
            }
        }

        Column {
            anchors.top: bullets.bottom
            anchors.topMargin: 18
            anchors.left: parent.left
            anchors.right: parent.right

            TessikCheckbox {
                id: resourceBox
                objectName: "resourceBox"
                width: parent.width
                height: 36
                fontSize: 12
                text: "1080p will consume 220% more system resources."
                onClicked: root.boxClicked()
            }
            TessikCheckbox {
                id: laggyBox
                objectName: "laggyBox"
                width: parent.width
                height: 36
                fontSize: 12
                text: "I understand this may produce laggy video."
                onClicked: root.boxClicked()
            }
            TessikCheckbox {
                id: useCaseBox
                objectName: "useCaseBox"
                width: parent.width
                height: 36
                fontSize: 12
                text: "My use case is not an average video call."
                onClicked: root.boxClicked()
            }
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 25
        spacing: 12

        Loader {
            id: lowButton
            objectName: "lowButton"
            sourceComponent: root.buttonComponent
            onLoaded: {
                item.text = "Use 720p"
                item.color = "#4489F2"
            }

            Connections {
                target: lowButton.item
                function onClicked() {
                    RawController.resolution = "1280 x 720"
                    root.hide()
                    root.resetState()
                }
            }
        }

        Loader {
            id: highButton
            objectName: "highButton"
            sourceComponent: root.buttonComponent
            onLoaded: {
                item.color = root.highFillIdle
                root.refresh()
            }

            Connections {
                target: highButton.item
                function onClicked() {
                    if (!root.acceptable)
                        return
                    root.hide()
                    root.resetState()
                    RawController.resolution = RawController.pendingResolution
                }
            }
        }
    }
}
