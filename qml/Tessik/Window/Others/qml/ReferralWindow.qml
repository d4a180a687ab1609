import QtQuick 2.15
import Tessik.Utils 0.1
import Tessik.Window.WindowController 0.1
import "OthersLinks.js" as Links

// Invites friends with the user's referral link: three share links, the link
// itself to copy, and Close, which goes back to the window the state asks for.
TessikWindow {
    id: root

    staticWidth: 391
    staticHeight: 640
    title: "Tessik - Referral"
    name: "referral window"

    readonly property string referralCode: WindowController.refLink
    // The link rides as one query value: a "&", "#" or "=" in it must not end
    // the value or start another field.
    readonly property string encodedLink: encodeURIComponent(referralCode)
    readonly property string facebookURL: "https://" + Links.facebookHost + "/sharer/sharer.php?u=" + encodedLink
    readonly property string linkedinURL: "https://" + Links.linkedinHost + "/shareArticle?mini=true&url=" + encodedLink
    readonly property string twitterURL: "https://" + Links.twitterHost + "/intent/tweet?url=" + encodedLink + "&text="
                                         + encodeURIComponent(Links.shareSentence + Links.socialHandle)

    Item {
        id: header
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        height: 42

        TessikLogo {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Rectangle {
        id: line
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: "#EFEFEF"
    }

    Item {
        anchors.top: line.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 25
        anchors.rightMargin: 25
        anchors.bottomMargin: 25

        Text {
            y: 122
            text: "GIVE 2 FRIENDS $25 OFF"
            font.pixelSize: 23
            font.weight: Font.DemiBold
            color: "#000000"
            lineHeightMode: Text.FixedHeight
            lineHeight: 16
        }

        Text {
            y: 146
            text: "get a free\nTessik 🎉 🎁"
            font.pixelSize: 52
            font.weight: Font.Bold
            color: "#000000"
            lineHeightMode: Text.FixedHeight
            lineHeight: 66
        }

        Text {
            y: 341
            text: "You have <b>2 invites</b> left."
            textFormat: Text.StyledText
            font.pixelSize: 18
            font.weight: Font.Normal
            lineHeightMode: Text.FixedHeight
            lineHeight: 36
        }

        Row {
            y: 386
            spacing: 15

            Repeater {
                model: [{ "key": "twitter", "url": root.twitterURL },
                    { "key": "facebook", "url": root.facebookURL },
                    { "key": "linkedin", "url": root.linkedinURL }]

                Image {
                    required property var modelData
                    objectName: modelData.key + "Share"
                    width: 36
                    height: 36
                    source: "qrc:/Tessik/Window/Others/images/referral/" + modelData.key + ".png"

                    Pointable {
                        onClicked: Qt.openUrlExternally(parent.modelData.url)
                    }
                }
            }
        }

        TessikTextBox {
            id: linkBox
            objectName: "linkBox"
            y: 442
            width: parent.width
            height: 40
            radius: 6
            border.width: 1
            border.color: "#C5C5C5"
            color: "transparent"
            readOnly: true
            textColor: "#7B7B83"
            textField.text: root.referralCode
            textField.font.pixelSize: 12
            textField.selectByMouse: true
            textField.rightPadding: copyButton.width + 3

            RectangleButton {
                id: copyButton
                objectName: "copyButton"
                anchors.right: parent.right
                anchors.rightMargin: 3
                anchors.verticalCenter: parent.verticalCenter
                width: 90
                height: 34
                radius: 6
                color: copiedTimer.running ? "#3CB043" : "#111115"

                Image {
                    id: copyIcon
                    anchors.left: parent.left
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    source: "qrc:/Tessik/Window/Others/images/referral/copy.png"
                }

                Text {
                    objectName: "copyLabel"
                    anchors.left: copyIcon.right
                    anchors.leftMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    text: copiedTimer.running ? "Copied" : "Copy Link"
                    font.pixelSize: 10
                    font.weight: Font.Bold
                    color: "#FEFEFE"
                }

                onClicked: {
                    // Through the field's own copy, which reaches the system
                    // clipboard; the user's selection is given back after.
                    const field = linkBox.textField
                    const start = field.selectionStart
                    const end = field.selectionEnd
                    field.selectAll()
                    field.copy()
                    field.select(start, end)
                    // A second click while it runs keeps the first one's end.
                    copiedTimer.start()
                }

                Timer {
                    id: copiedTimer
                    objectName: "copiedTimer"
                    interval: 1000
                    repeat: false
                }
            }
        }

        RectangleButton {
            objectName: "closeButton"
            anchors.bottom: parent.bottom
            width: parent.width
            height: 52
            radius: 8
            color: "#111115"

            Text {
                anchors.centerIn: parent
                text: "Close"
                font.pixelSize: 16
                font.weight: Font.Bold
                color: "#FEFEFE"
            }

            onClicked: {
                WindowController.open()
                root.hide()
            }
        }
    }
}
