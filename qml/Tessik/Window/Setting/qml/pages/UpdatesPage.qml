import QtQuick 2.15
import QtQuick.Dialogs
import Tessik 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import Tessik.Window.SettingPage 0.1
import Tessik.Window.WindowController 0.1
import "Links.js" as Links

// The camera's firmware update (offered, or from a file the user picks under
// "Advanced options") and the program's software update.
BasePage {
    id: page

    readonly property bool manualUpdateReady: FwUpdateController.isAdvancedOption && FwUpdateController.fwPath !== ""
    readonly property bool fwUpdateAvailable: FwUpdateController.available || FwUpdateController.isUpdating
                                              || manualUpdateReady
    readonly property bool deviceInUse: SonixController.camUsed || SonixController.micUsed
    property string currentSelectedFile: ""

    readonly property string firmwareFileName: {
        const name = FwUpdateController.fwPath.split(/[\/\\]/).pop()
        return name.length > 40 ? "..." + name.slice(-40) : name
    }

    // The address comes from the bus: only a web page is handed to the browser.
    function openSoftwareUpdate(url) {
        if (/^https?:\/\/\S+$/i.test(url))
            Qt.openUrlExternally(url)
        else
            App.debugLog("software update address not opened (not a web address): " + url)
    }

    function resetAdvancedOptions() {
        if (WindowController.setting.page !== SettingPage.Updates || FwUpdateController.isUpdating)
            return
        FwUpdateController.isAdvancedOption = false
        currentSelectedFile = ""
        FwUpdateController.fwPath = ""
        FwUpdateController.fwFileSelected()
    }

    function toggleAdvancedOptions() {
        FwUpdateController.fwPath = FwUpdateController.isAdvancedOption ? "" : currentSelectedFile
        FwUpdateController.fwFileSelected()
        FwUpdateController.isAdvancedOption = !FwUpdateController.isAdvancedOption
    }

    pageId: SettingPage.Updates
    name: "Updates"
    icon: "qrc:/Tessik/Window/Setting/images/pages/updates.png"

    Connections {
        target: WindowController.setting

        function onOpened() {
            page.resetAdvancedOptions()
            FwUpdateController.isOnUpdatePage = WindowController.setting.page === SettingPage.Updates
            FwUpdateController.updatePageChange()
        }
        function onPageChanged() {
            page.resetAdvancedOptions()
            FwUpdateController.isOnUpdatePage = WindowController.setting.page === SettingPage.Updates
            FwUpdateController.updatePageChange()
        }
        function onClosed() {
            page.resetAdvancedOptions()
            FwUpdateController.isOnUpdatePage = false
            FwUpdateController.updatePageChange()
        }
    }

    Column {
        anchors.fill: parent

        // The firmware offer.
        Item {
            objectName: "firmwareOffer"
            x: 25
            width: parent.width - 50
            height: 80
            visible: page.fwUpdateAvailable

            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4

                Text {
                    text: page.manualUpdateReady ? "Manual update" : "New"
                    color: page.manualUpdateReady ? "#FF4500" : "#36C845"
                    font.pixelSize: 10
                }
                Row {
                    spacing: 4
                    Text {
                        objectName: "firmwareOfferTitle"
                        text: FwUpdateController.recovery ? "Tessik needs recovery!" : "Firmware update available!"
                        font.pixelSize: 12
                        font.weight: 600
                        color: "#111115"
                    }
                    Text {
                        objectName: "whyRecovery"
                        anchors.bottom: parent.bottom
                        visible: FwUpdateController.recovery
                        text: "why recovery?"
                        font.pixelSize: 7
                        color: "#009AFF"
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: Qt.openUrlExternally(Links.firmwareRecovery)
                        }
                    }
                }
                Text {
                    objectName: "firmwareOfferVersion"
                    text: page.manualUpdateReady ? page.firmwareFileName
                                                 : FwUpdateController.newVer.length > 10
                                                   ? FwUpdateController.newVer.slice(-10) : FwUpdateController.newVer
                    textFormat: Text.PlainText
                    font.pixelSize: page.manualUpdateReady ? 9 : 10
                    color: "#7B7B83"
                }
            }

            RectangleButton {
                id: firmwareButton
                objectName: "updateFirmwareButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 120
                height: 30
                radius: 8
                enabled: !page.deviceInUse && !FwUpdateController.isUpdating
                color: enabled ? "#000000" : "#E8E8E8"
                onClicked: FwUpdateController.update()

                Text {
                    anchors.centerIn: parent
                    text: FwUpdateController.isUpdating ? "Updating..." : "Update Firmware"
                    font.pixelSize: 12
                    color: firmwareButton.enabled ? "#FEFEFE" : "#7B7B83"
                }
            }

            Rectangle {
                objectName: "firmwareProgress"
                visible: FwUpdateController.isUpdating
                y: parent.height - 9
                width: parent.width
                height: 7
                color: "lightgray"

                Rectangle {
                    width: parent.width * Math.max(0, Math.min(100, FwUpdateController.progressPercent)) / 100
                    height: parent.height
                    color: "slategray"
                }
            }
        }

        // Another program holds the camera or its microphone.
        Column {
            objectName: "notReady"
            width: parent.width
            visible: page.fwUpdateAvailable && page.deviceInUse

            Rectangle {
                width: parent.width
                height: 55
                color: "#FEF2D3"

                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    Image {
                        width: 18
                        height: 18
                        anchors.verticalCenter: parent.verticalCenter
                        source: "qrc:/Tessik/Window/Setting/images/firmware/warning.png"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Tessik isn't ready to update!"
                        font.pixelSize: 10
                        font.weight: 600
                        color: "#111115"
                    }
                }
            }

            Item {
                objectName: "micBlock"
                x: 25
                width: parent.width - 50
                height: SonixController.micUsed ? 110 : 60

                Item {
                    anchors.fill: parent
                    visible: SonixController.micUsed

                    Image {
                        id: micOff
                        height: 45
                        fillMode: Image.PreserveAspectFit
                        source: "qrc:/Tessik/Window/Setting/images/firmware/mic_off.png"
                    }
                    Column {
                        anchors.left: micOff.right
                        anchors.leftMargin: 20
                        y: 5
                        spacing: 8
                        Text {
                            text: "You need to turn off Tessik's Microphone"
                            font.pixelSize: 12
                            font.weight: 600
                            color: "#111115"
                        }
                        Text {
                            text: "Another app is using Tessik's Microphone"
                            font.pixelSize: 10
                            color: "#111115"
                        }
                    }
                    Column {
                        x: 4
                        anchors.top: micOff.bottom
                        anchors.topMargin: 15
                        spacing: 3
                        Text {
                            text: "1. Close any video calling apps or browser."
                            font.pixelSize: 8
                            color: "#111115"
                        }
                        Text {
                            objectName: "commonIssuesLine"
                            text: "2. Check our <a href=\"guide\">common issues guide</a> for known OS issues."
                            textFormat: Text.StyledText
                            linkColor: "#009AFF"
                            font.pixelSize: 8
                            color: "#111115"
                            onLinkActivated: Qt.openUrlExternally(Links.commonOsIssues)
                        }
                    }
                }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !SonixController.micUsed
                    spacing: 22
                    Image {
                        height: 45
                        fillMode: Image.PreserveAspectFit
                        source: "qrc:/Tessik/Window/Setting/images/firmware/condition_passed.png"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Great - Microphone not actively used"
                        font.pixelSize: 12
                        font.weight: 600
                        color: "#111115"
                    }
                }
            }

            Rectangle {
                width: parent.width
                height: 1
                color: "#E8E8E8"
            }

            Item {
                objectName: "camBlock"
                x: 25
                width: parent.width - 50
                height: SonixController.camUsed ? 110 : 60

                Item {
                    anchors.fill: parent
                    visible: SonixController.camUsed

                    Image {
                        id: camOff
                        height: 45
                        fillMode: Image.PreserveAspectFit
                        source: "qrc:/Tessik/Window/Setting/images/firmware/cam_off.png"
                    }
                    Column {
                        anchors.left: camOff.right
                        anchors.leftMargin: 20
                        y: 5
                        spacing: 8
                        Text {
                            text: "You need to turn off Tessik's Camera"
                            font.pixelSize: 12
                            font.weight: 600
                            color: "#111115"
                        }
                        Text {
                            text: "Another app is using Tessik's Camera"
                            font.pixelSize: 10
                            color: "#111115"
                        }
                    }
                    Text {
                        x: 4
                        anchors.top: camOff.bottom
                        anchors.topMargin: 15
                        text: "1. Close any video calling apps or browser.\n2. Close Tessik's Preview window."
                        font.pixelSize: 8
                        lineHeightMode: Text.FixedHeight
                        lineHeight: 12
                        color: "#111115"
                    }
                }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !SonixController.camUsed
                    spacing: 22
                    Image {
                        height: 45
                        fillMode: Image.PreserveAspectFit
                        source: "qrc:/Tessik/Window/Setting/images/firmware/condition_passed.png"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Great - Camera not actively used"
                        font.pixelSize: 12
                        font.weight: 600
                        color: "#111115"
                    }
                }
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: "#E8E8E8"
            visible: page.fwUpdateAvailable && !page.deviceInUse
        }

        // What not to do while the camera is flashed, or why the last flash failed.
        Item {
            objectName: "firmwareWarning"
            x: 25
            width: parent.width - 50
            height: 55
            visible: page.fwUpdateAvailable && !page.deviceInUse

            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                spacing: 4
                Text {
                    objectName: "firmwareWarningTitle"
                    width: parent.width
                    text: FwUpdateController.error !== "" && !FwUpdateController.isUpdating
                          ? "Update error:" + FwUpdateController.error + ", please retry!" : "WARNING"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 10
                    color: "#FF4500"
                }
                Text {
                    width: parent.width
                    text: "Do not use or unplug the  <b>Tessik</b> while firmware update is in progress."
                    textFormat: Text.StyledText
                    wrapMode: Text.Wrap
                    font.pixelSize: 10
                    color: "#111115"
                }
            }
        }

        Rectangle {
            width: parent.width
            height: 10
            color: "#E8E8E8"
            visible: SystemController.swUpdate.available && page.fwUpdateAvailable
        }

        // The software offer.
        Item {
            objectName: "softwareOffer"
            x: 25
            width: parent.width - 50
            height: 80
            visible: SystemController.swUpdate.available

            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Text {
                    text: "New"
                    font.pixelSize: 10
                    color: "#36C845"
                }
                Text {
                    text: "Software update available!"
                    font.pixelSize: 12
                    font.weight: 600
                    color: "#111115"
                }
                Text {
                    text: SystemController.swUpdate.newVer
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    color: "#7B7B83"
                }
            }
            RectangleButton {
                objectName: "updateSoftwareButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 120
                height: 30
                radius: 8
                color: "#000000"
                onClicked: page.openSoftwareUpdate(SystemController.swUpdate.url)

                Text {
                    anchors.centerIn: parent
                    text: "Update Software"
                    font.pixelSize: 12
                    color: "#FEFEFE"
                }
            }
        }

        Item {
            objectName: "upToDate"
            width: parent.width
            height: 80
            visible: !SystemController.swUpdate.available && !page.fwUpdateAvailable

            Text {
                y: 25
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Your software is up to date!"
                font.pixelSize: 14
                color: "#111115"
            }
        }
    }

    // A firmware file of the user's own choice.
    Item {
        objectName: "advancedOptions"
        y: FwUpdateController.isAdvancedOption ? 434 : 497
        width: parent.width
        height: Math.max(0, parent.height - y)

        Rectangle {
            width: parent.width
            height: 10
            color: "#E8E8E8"
        }

        Item {
            anchors.bottom: parent.bottom
            width: parent.width
            height: FwUpdateController.isAdvancedOption ? 117 : 54

            RectangleButton {
                id: advancedButton
                objectName: "advancedOptionsButton"
                width: parent.width
                height: 54
                radius: 12
                color: "#FEFEFE"
                enabled: !FwUpdateController.isUpdating
                onClicked: page.toggleAdvancedOptions()

                Row {
                    x: 29
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Advanced options"
                        font.pixelSize: 12
                        color: "#111115"
                    }
                    Image {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 6
                        height: 3
                        source: FwUpdateController.isAdvancedOption
                                ? "qrc:/Tessik/Window/Setting/images/firmware/down.png"
                                : "qrc:/Tessik/Window/Setting/images/firmware/up.png"
                    }
                }
            }

            Row {
                x: 29
                anchors.top: advancedButton.bottom
                visible: FwUpdateController.isAdvancedOption
                spacing: 6

                TessikTextBox {
                    objectName: "firmwarePathBox"
                    width: 258
                    height: 26
                    radius: 6
                    border.color: "#C5C5C5"
                    color: "#EDEDED"
                    readOnly: true
                    textColor: "#7B7B83"
                    textField.text: FwUpdateController.fwPath
                    textField.font.pixelSize: 12
                    textField.selectByMouse: true
                }
                RectangleButton {
                    id: browseButton
                    objectName: "browseButton"
                    width: 68
                    height: 26
                    radius: 6
                    enabled: !FwUpdateController.isUpdating
                    color: enabled ? "#111115" : "#E8E8E8"
                    onClicked: fileDialog.open()

                    Text {
                        anchors.centerIn: parent
                        text: "Browse"
                        font.pixelSize: 12
                        font.weight: 700
                        color: browseButton.enabled ? "#FEFEFE" : "#7B7B83"
                    }
                }
            }
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "firmwareFileDialog"
        title: "Please choose a file"
        nameFilters: ["*.src"]
        onAccepted: {
            App.debugLog("You chose: " + selectedFile)
            page.currentSelectedFile = selectedFile
            FwUpdateController.fwPath = selectedFile
            FwUpdateController.fwFileSelected()
            close()
        }
        onRejected: {
            App.debugLog("Canceled")
            close()
        }
    }
}
