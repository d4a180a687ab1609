import QtQuick 2.15
import QtQuick.Controls 2.15
import Tessik 0.1
import Tessik.Config 0.1
import Tessik.Popup 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1

// The current profile: its name (editable in place), an asterisk while edited,
// the save button, and the opener of the profile list.
Item {
    id: select

    property var profileNames: []
    property alias nameField: nameField

    // The stored-profile text comes from the bus; anything but an object of
    // profiles counts as no profiles.
    function storedProfiles(text) {
        var parsed
        try {
            parsed = JSON.parse(text)
        } catch (e) {
            return {}
        }
        if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed))
            return {}
        return parsed
    }

    function onProfileInfo(text) {
        var names = []
        var profiles = storedProfiles(text)
        for (var name in profiles) {
            if (name !== "")
                names.push(name)
        }
        profileNames = names
        App.broadcast("config", "changed", "false")
    }

    // Ends the editing only for a name that is not empty and not another
    // stored profile's.
    function checkName() {
        var text = nameField.text
        if (text === "") {
            PopupController.showPopup("empty_profile_name")
            nameField.forceActiveFocus()
            return false
        }
        if (text !== ConfigController.profileName && profileNames.indexOf(text) >= 0) {
            PopupController.showPopup("duplicate_profile_name")
            nameField.forceActiveFocus()
            return false
        }
        nameField.focus = false
        return true
    }

    function save() {
        ConfigController.profileNameSave = nameField.text
        ConfigController.saveProfile()
        PopupController.hidePopup("save_profile_reminder")
        if (ConfigController.pendingNextProfileName !== "") {
            App.broadcast("config", "changed", "false")
            ConfigController.profileName = ConfigController.pendingNextProfileName
            ConfigController.pendingNextProfileName = ""
        }
    }

    function discard() {
        if (ConfigController.pendingNextProfileName !== "") {
            nameField.text = ConfigController.pendingNextProfileName
            ConfigController.profileName = ConfigController.pendingNextProfileName
            ConfigController.profileReseted()
        } else {
            nameField.text = ConfigController.profileName
        }
        ConfigController.updateProfile()
        App.broadcast("config", "changed", "false")
    }

    function onProfileNameChanged() {
        nameField.text = ConfigController.profileName
    }
    function onIsProfileChangedChanged() {
        App.broadcast("config", "changed", JSON.stringify(ConfigController.isProfileChanged))
    }

    Component.onCompleted: {
        ConfigController.profileInfoEvent.connect(onProfileInfo)
        ConfigController.resetProfileHandler.connect(discard)
        ConfigController.saveProfileHandler.connect(save)
        ConfigController.profileNameChanged.connect(onProfileNameChanged)
        ConfigController.isProfileChangedChanged.connect(onIsProfileChangedChanged)
    }
    Component.onDestruction: {
        ConfigController.profileInfoEvent.disconnect(onProfileInfo)
        ConfigController.resetProfileHandler.disconnect(discard)
        ConfigController.saveProfileHandler.disconnect(save)
        ConfigController.profileNameChanged.disconnect(onProfileNameChanged)
        ConfigController.isProfileChangedChanged.disconnect(onIsProfileChangedChanged)
    }

    readonly property bool layoutEnabled: SonixController.available && profileNames.length > 0
    onLayoutEnabledChanged: {
        if (!layoutEnabled)
            ConfigController.profileSelectOpened = false
    }

    // Under the name and the button; the whole selector while editing.
    Pointable {
        id: opener
        objectName: "profileOpener"
        enabled: select.layoutEnabled
        anchors.fill: undefined
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: nameField.activeFocus ? 0 : 20 + nameField.width
        anchors.rightMargin: nameField.activeFocus ? 0 : 20 + 98
        onPressed: {
            if (nameField.activeFocus)
                select.checkName()
            else if (!ConfigController.profileSelectOpened)
                ConfigController.profileSelectOpened = true
        }
    }

    Item {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        enabled: select.layoutEnabled

        readonly property color inkColor: enabled ? "#111115" : "#C5C5C5"

        TextField {
            id: nameField
            objectName: "profileNameField"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: ConfigController.profileName
            font.pixelSize: 24
            font.weight: 700
            color: layout.inkColor
            maximumLength: 12
            selectByMouse: true
            leftPadding: activeFocus ? 7 : 0
            rightPadding: 0
            topPadding: 0
            bottomPadding: 0
            background: Rectangle {
                radius: 2
                color: "transparent"
                border.width: nameField.activeFocus ? 2 : 0
                border.color: "#4489F2"
            }
            onAccepted: select.checkName()
            onActiveFocusChanged: {
                if (!activeFocus) {
                    select.checkName()
                    if (text !== ConfigController.profileName)
                        ConfigController.profileChanged()
                }
            }
        }

        Text {
            objectName: "profileAsterisk"
            anchors.left: nameField.right
            anchors.leftMargin: 1
            anchors.top: nameField.top
            text: "*"
            font.pixelSize: 18
            font.weight: 700
            color: layout.inkColor
            visible: ConfigController.isProfileChanged
        }

        ColoredImage {
            anchors.left: nameField.right
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 5
            source: "qrc:/Tessik/Utils/images/dropdown.png"
            color: layout.inkColor
        }

        RectangleButton {
            id: saveButton
            objectName: "saveButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 98
            height: 26
            radius: 8
            enabled: ConfigController.isProfileChanged && SonixController.available && !nameField.activeFocus
                     && nameField.text !== ""
            color: enabled ? "#111115" : "#C5C5C5"
            Text {
                objectName: "saveLabel"
                anchors.centerIn: parent
                text: ConfigController.isProfileChanged ? "Save Change" : "Saved"
                font.pixelSize: 12
                font.weight: 700
                color: "#FEFEFE"
            }
            onClicked: select.save()
        }
    }
}
