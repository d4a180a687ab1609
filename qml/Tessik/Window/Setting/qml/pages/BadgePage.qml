import QtQuick 2.15
import QtQuick.Dialogs
import Tessik 0.1
import Tessik.Controls 0.1
import Tessik.Popup 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import Tessik.Window.SettingPage 0.1
import "setting"

// The name badge drawn into the camera picture: on or off, name, subtitle,
// corner and logo. Every edit goes straight to the overlay controller's badge.
BasePage {
    id: page

    pageId: SettingPage.Badge
    name: "Badge"
    icon: "qrc:/Tessik/Window/Setting/images/pages/badge.png"
    enabled: SonixController.available

    readonly property var nameBadge: OverlayController.nameBadge
    readonly property var positions: [
        { text: "Bottom - Left", value: "BL" },
        { text: "Bottom - Right", value: "BR" }
    ]

    // The file name of a logo path. The path is a file URL, so it is cut at
    // "/" as well as at the Windows separator.
    function logoFileName(path) {
        if (path === "")
            return ""
        var pieces = String(path).split(/[\/\\]/)
        var last = pieces[pieces.length - 1]
        if (last === "")
            last = "image.png"
        if (last.length > 30)
            last = last.slice(0, 23) + last.slice(-7)
        return last
    }

    // Drops characters before the extension until the name fits `room`.
    function fitLogoName(text, room) {
        metrics.text = text
        while (metrics.advanceWidth > room && text.length > 11) {
            text = text.slice(0, -11) + "..." + text.slice(-7)
            metrics.text = text
        }
        return text
    }

    function checkPosition() {
        var current = nameBadge.position
        if (positions.some(function (entry) { return entry.value === current }))
            return
        console.warn("unknown value: " + current + ", revert to index 0")
        nameBadge.position = "BL"
    }

    function choosePosition(text) {
        var found = positions.find(function (entry) { return entry.text === text })
        if (!found) {
            console.error("unknown option: " + text)
            return
        }
        nameBadge.position = found.value
    }

    Connections {
        target: page.nameBadge
        function onLogoPathChanged() {
            logoName.update()
        }
    }

    function onLogoError(message) {
        logoError.descriptionText = message
        logoError.show()
    }

    Component.onCompleted: OverlayController.logoError.connect(onLogoError)
    Component.onDestruction: OverlayController.logoError.disconnect(onLogoError)

    TextMetrics {
        id: metrics
        font: logoName.font
    }

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        color: "transparent"

        WarningBanner {
            id: banner
            objectName: "badgeBanner"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            visible: page.nameBadge.enabled
            warningText: "Name badge will look mirrored in preview for you only."
        }

        Column {
            anchors.fill: parent
            anchors.margins: 30
            anchors.topMargin: banner.visible ? 70 : 0
            spacing: 12

            Item {
                width: parent.width
                height: 18

                Text {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Name Overlay"
                    font.pixelSize: 14
                    font.weight: 600
                    color: "#111115"
                }

                Text {
                    objectName: "badgeOnOff"
                    anchors.right: badgeSwitch.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.nameBadge.enabled ? "On" : "Off"
                    font.pixelSize: 12
                    font.weight: 400
                    color: "#111115"
                }

                Rectangle {
                    id: badgeSwitch
                    objectName: "badgeSwitch"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 32
                    height: 18
                    radius: 15
                    color: page.enabled ? "#111115" : "#C5C5C5"

                    Rectangle {
                        objectName: "knob"
                        anchors.verticalCenter: parent.verticalCenter
                        x: page.nameBadge.enabled ? parent.width - width - 2 : 2
                        width: 14
                        height: 14
                        radius: 7
                        color: "#FFFFFF"
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: page.nameBadge.enabled = !page.nameBadge.enabled
                    }
                }
            }

            Item {
                width: parent.width
                height: 2
            }

            TextFieldSetting {
                id: nameRow
                objectName: "badgeNameRow"
                width: parent.width
                inner: false
                name: "Name"
                content: page.nameBadge.name
                onChanged: page.nameBadge.name = content

                Connections {
                    target: page.nameBadge
                    function onNameChanged() {
                        nameRow.content = page.nameBadge.name
                    }
                }
            }

            TextFieldSetting {
                id: subtitleRow
                objectName: "badgeSubtitleRow"
                width: parent.width
                inner: false
                name: "Subtitle"
                content: page.nameBadge.subtitle
                onChanged: page.nameBadge.subtitle = content

                Connections {
                    target: page.nameBadge
                    function onSubtitleChanged() {
                        subtitleRow.content = page.nameBadge.subtitle
                    }
                }
            }

            BaseSetting {
                objectName: "badgePositionRow"
                width: parent.width
                inner: false
                name: "Position"
                Component.onCompleted: page.checkPosition()

                Connections {
                    target: page.nameBadge
                    function onPositionChanged() {
                        page.checkPosition()
                    }
                }

                readonly property var entries: page.positions.map(function (entry) { return entry.text })
                readonly property string shown: {
                    var current = page.nameBadge.position
                    var found = page.positions.find(function (entry) { return entry.value === current })
                    return found ? found.text : page.positions[0].text
                }

                function choose(text) {
                    page.choosePosition(text)
                }

                delegate: PlainComboBox {
                    id: combo

                    readonly property var setting: parent ? parent.parent : null

                    width: 232
                    height: 26
                    radius: 6
                    model: combo.setting ? combo.setting.entries : []
                    selection: combo.setting ? combo.setting.shown : ""
                    onSelected: function (value) {
                        combo.setting.choose(value)
                    }
                }
            }

            Rectangle {
                id: logoRow
                objectName: "logoRow"
                width: parent.width
                height: 96
                color: "#F3F4F4"
                radius: 6

                Item {
                    id: block
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 30
                    anchors.rightMargin: 30
                    anchors.verticalCenter: parent.verticalCenter
                    height: 60

                    Text {
                        anchors.top: parent.top
                        anchors.left: parent.left
                        text: "Upload logo (300x300px, png)"
                        font.pixelSize: 12
                        color: "#111115"
                    }

                    RectangleButton {
                        id: selectButton
                        objectName: "logoSelectButton"
                        anchors.left: parent.left
                        anchors.bottom: parent.bottom
                        width: 120
                        height: 32
                        radius: 6
                        color: enabled ? "#111115" : "#C5C5C5"
                        onClicked: page.chooseLogo()

                        Row {
                            anchors.centerIn: parent
                            spacing: 6

                            Image {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 15
                                height: 14
                                source: "qrc:/Tessik/Window/Setting/images/upload.png"
                            }

                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Select"
                                font.pixelSize: 12
                                font.weight: 600
                                color: "#FFFFFF"
                            }
                        }
                    }

                    Text {
                        id: logoName
                        objectName: "logoName"

                        readonly property real room: block.width - (selectButton.width + 18) - 15

                        anchors.left: selectButton.right
                        anchors.leftMargin: 18
                        anchors.verticalCenter: selectButton.verticalCenter
                        function update() {
                            text = page.fitLogoName(page.logoFileName(page.nameBadge.logoPath), room)
                        }

                        onRoomChanged: update()
                        Component.onCompleted: update()
                        font.pixelSize: 12
                        color: page.enabled ? "#111115" : "#7B7B83"
                    }

                    Image {
                        objectName: "logoClear"
                        anchors.left: logoName.right
                        anchors.leftMargin: 5
                        anchors.verticalCenter: logoName.verticalCenter
                        width: 10
                        height: 10
                        source: "qrc:/Tessik/Window/Setting/images/close.png"
                        visible: page.enabled && page.nameBadge.logoPath !== ""

                        MouseArea {
                            anchors.fill: parent
                            onClicked: page.nameBadge.logoPath = ""
                        }
                    }
                }

                TessikPopup {
                    id: logoError
                    objectName: "logoErrorPopup"
                    x: 6
                    y: 6
                    primaryText: "Ok, got it!"
                }
            }
        }
    }

    function chooseLogo() {
        logoDialog.currentFolder = App.picturesFolder()
        logoDialogWindow.show()
        logoDialog.open()
    }

    // The dialog gets a window of its own: inside the narrow settings window
    // its list has no room for the names, sizes and dates side by side.
    Window {
        id: logoDialogWindow
        objectName: "logoDialogWindow"
        title: logoDialog.title
        width: 720
        height: 480
        minimumWidth: 600
        minimumHeight: 400
        transientParent: page.Window.window
        modality: Qt.WindowModal
        onClosing: if (logoDialog.visible) logoDialog.reject()
    }

    FileDialog {
        id: logoDialog
        objectName: "logoDialog"
        parentWindow: logoDialogWindow
        title: "Please choose a file"
        // Qt reads a bare "*.png" as no pattern at all (and lists every file).
        nameFilters: ["PNG pictures (*.png)"]
        onAccepted: {
            page.nameBadge.logoPath = String(selectedFile)
            close()
        }
        onVisibleChanged: if (!visible && logoDialogWindow.visible) logoDialogWindow.close()
    }
}
