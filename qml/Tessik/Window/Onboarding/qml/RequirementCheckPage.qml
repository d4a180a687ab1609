import QtQuick 2.15
import Tessik 0.1
import Tessik.Auth 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import "Markup.js" as Markup

// The check of the computer before anything is installed. The results come
// from the services library through the onboarding controller; a click on a
// failed row runs its check again.
Item {
    id: page

    property string serviceDomain: ""
    readonly property string title: "Tessik Installation"
    readonly property string description: ready
        ? "System check complete. You’re ready to install Tessik’s AI features. Please continue to the setup process."
        : "Our installer noticed the below issues with your system setup.  Please fix the below to access Tessik’s AI features."
    readonly property bool ready: osRow.checked && cfgRow.checked && connectivityRow.checked
    property string osVersion: SystemController.systemOsVersion
    readonly property bool osSupported: osVersionSupported(osVersion)

    signal completed()

    // The part between the first and the last space is the version number;
    // only versions before 10 other than 6.2 are too old. A part that is not a
    // number says nothing about the age.
    function osVersionSupported(text) {
        const first = text.indexOf(" ")
        const last = text.lastIndexOf(" ")
        const middle = first < 0 || last <= first ? "" : text.substring(first + 1, last).trim()
        const match = /^\d+(\.\d+)?/.exec(middle)
        if (!match)
            return true
        const number = parseFloat(match[0])
        return number >= 10.0 || number === 6.2
    }

    function cfgText() {
        const created = AuthController.cfgCreated
        if (created === "...")
            return "Creating config files..."
        App.debugLog("installer: config-dir " + created)
        if (created === "")
            return "Config files created"
        return "<b>Failed to setup config files at home directory.</b><br>" + Markup.escape(created)
    }

    function connectivityText() {
        const available = AuthController.connectivityAvailable
        if (available === -1)
            return "Checking if the server(" + serviceDomain + ") is reachable..."
        if (available === 1 && AuthController.skipConnectivityTest)
            return "The connectivity check is skipped because of too many attempts to reach " + serviceDomain + " servers"
        if (available === 1)
            return "Confirmed " + serviceDomain + " servers reachable"
        return "<b>Could not reach " + serviceDomain + " servers.</b><br>Please check your network settings and try again"
    }

    component CheckRow: TessikCheckbox {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        enabled: false
        normalColorWhenDisabled: true
        fontSize: 12
        textDelegate: Component {
            Text {
                objectName: "rowText"
                // A Loader makes this in a context of its own; the lint cannot follow ids there.
                text: row.text // qmllint disable unqualified
                textFormat: Text.RichText
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: "#000000"
            }
        }
    }

    Text {
        id: titleText
        objectName: "title"
        y: 81
        width: parent.width
        text: page.title
        font.pixelSize: 28
        font.bold: true
        lineHeightMode: Text.FixedHeight
        lineHeight: 36
        wrapMode: Text.WordWrap
        color: "#111115"
    }

    Text {
        id: descriptionText
        objectName: "description"
        anchors.top: titleText.bottom
        anchors.topMargin: 8
        width: parent.width
        text: page.description
        font.pixelSize: 12
        lineHeightMode: Text.FixedHeight
        lineHeight: 18
        wrapMode: Text.WordWrap
        color: "#56565C"
    }

    CheckRow {
        id: osRow
        objectName: "osRow"
        anchors.top: descriptionText.bottom
        anchors.topMargin: 36
        checked: page.osSupported
        height: checked ? 36 : 60
        text: checked
            ? "Compatible OS detected: " + Markup.escape(page.osVersion)
            : "<b>Incompatible OS detected: " + Markup.escape(page.osVersion) + "</b> is outdated. Update " + "Windows"
              + " to avoid bugs that cause issues."
    }

    CheckRow {
        id: cfgRow
        objectName: "cfgRow"
        anchors.top: osRow.bottom
        anchors.topMargin: 8
        checked: AuthController.cfgCreated === ""
        height: checked ? 36 : (AuthController.cfgCreated.indexOf("chtime") >= 0 ? 60 : 48)
        text: page.cfgText()
        onClicked: {
            if (checked)
                return
            AuthController.cfgCreated = "..."
            App.broadcast("ui", "check_cfg_dir_perm", "{}")
        }
    }

    CheckRow {
        id: connectivityRow
        objectName: "connectivityRow"
        anchors.top: cfgRow.bottom
        anchors.topMargin: 8
        checked: AuthController.connectivityAvailable === 1
        height: checked ? 36 : 48
        text: page.connectivityText()
        onClicked: {
            if (checked)
                return
            AuthController.connectivityAvailable = -1
            App.broadcast("ui", "check_connectivity", "{}")
        }
    }

    CheckRow {
        id: shortcutRow
        objectName: "shortcutRow"
        anchors.top: connectivityRow.bottom
        anchors.topMargin: 8
        visible: SystemController.isWindows()
        checked: true
        height: 36
        text: AuthController.shortcutCreated === -1 ? "Creating desktop shortcut..." : "Desktop shortcut created."
    }

    RectangleButton {
        id: continueButton
        objectName: "continueButton"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 52
        radius: 8
        color: page.ready ? "#111115" : "#CECECF"
        onClicked: {
            if (page.ready)
                page.completed()
        }

        Text {
            anchors.centerIn: parent
            text: "Continue"
            font.pixelSize: 16
            font.weight: 700
            color: "#FEFEFE"
        }
    }
}
