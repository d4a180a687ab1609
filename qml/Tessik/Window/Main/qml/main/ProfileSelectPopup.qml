pragma ComponentBehavior: Bound
import QtQuick 2.15
import QtQuick.Controls 2.15
import Tessik.Config 0.1
import Tessik.Popup 0.1
import Tessik.Utils 0.1

// The dark list of presets and stored profiles, each with a short summary.
Popup {
    id: popup

    property var profileInfo: ({"": ""})
    property var model: []
    property var components: []
    property bool presetsShown: true

    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: ShadowedRectangle {
        color: "#111115"
        radius: 12
    }

    readonly property var summaryKeys: ({
        "awb_gain": {"r_gain": ["AWB-Red", 0], "b_gain": ["AWB-Blue", 0]},
        "set_blur": {"iteration": ["Blur", 1]},
        "set_cameraman": {"zoom": ["Cameraman", 1]},
        "uvc_set": {"exposure": ["Exposure", 0], "whitebalance": ["White Balance", 0],
                    "saturation": ["Saturation", 0], "zoom": ["Zoom", 0]}
    })

    function isObject(value) {
        return value !== null && typeof value === "object" && !Array.isArray(value)
    }

    function summaryValue(value, decimals) {
        var number = Number(value)
        if (typeof value !== "boolean" && value !== null && value !== "" && !isNaN(number))
            return number.toFixed(decimals)
        if (value === "autoface")
            return "face"
        return String(value)
    }

    // The table's settings a profile stores, in the order stored.
    function summary(settings) {
        var text = ""
        for (var event in settings) {
            if (!summaryKeys.hasOwnProperty(event))
                continue
            var keys = summaryKeys[event]
            var values = settings[event]
            for (var key in values) {
                if (keys.hasOwnProperty(key))
                    text += keys[key][0] + ": " + summaryValue(values[key], keys[key][1]) + "; "
            }
        }
        return text
    }

    function onProfileInfo(text) {
        var profiles
        try {
            profiles = JSON.parse(text)
        } catch (e) {
            profiles = {}
        }
        if (!isObject(profiles))
            profiles = {}
        var info = {}
        var entries = []
        for (var name in profiles) {
            if (name === "")
                continue
            info[name] = summary(profiles[name])
            entries.push({name: name, changes: info[name] === "" ? "None" : info[name]})
        }
        entries.sort(function(a, b) {
            if (a.name === b.name)
                return 0
            if (a.name === "Default")
                return -1
            if (b.name === "Default")
                return 1
            return a.name < b.name ? -1 : 1
        })
        profileInfo = info
        model = entries
        var rows = [{kind: "title"}, {kind: "separator"}]
        for (var i = 0; i < entries.length; ++i) {
            rows.push({kind: "profile", entry: i})
            if (i < entries.length - 1)
                rows.push({kind: "separator"})
        }
        rows.push({kind: "end"})
        components = rows
    }

    function choose(name) {
        popup.visible = false
        if (ConfigController.isProfileChanged) {
            PopupController.showPopup("save_profile_reminder")
            ConfigController.pendingNextProfileName = name
            return
        }
        ConfigController.profileName = name
        ConfigController.pendingNextProfileName = ""
        ConfigController.updateProfile()
    }

    Component.onCompleted: ConfigController.profileInfoEvent.connect(onProfileInfo)
    Component.onDestruction: ConfigController.profileInfoEvent.disconnect(onProfileInfo)

    Connections {
        target: ConfigController
        function onProfileSelectOpenedChanged() {
            popup.visible = ConfigController.profileSelectOpened
        }
    }
    onVisibleChanged: writeBack.restart()
    // Escape, a press outside or a choice close the popup itself; the flag
    // follows a moment later.
    Timer {
        id: writeBack
        objectName: "profileSelectWriteBack"
        interval: 10
        onTriggered: ConfigController.profileSelectOpened = popup.visible
    }

    Item {
        id: presets
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: popup.presetsShown ? 271 : 46
        clip: true

        Item {
            objectName: "presetsHeader"
            x: 25
            y: 17
            width: 78
            height: 20
            Text {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: "Presets"
                font.pixelSize: 14
                font.weight: 700
                color: "#FEFEFE"
            }
            Image {
                anchors.right: parent.right
                width: 20
                height: 20
                source: "qrc:/Tessik/Window/Main/images/dropdown.png"
                rotation: popup.presetsShown ? 180 : 0
            }
            Pointable {
                onClicked: popup.presetsShown = !popup.presetsShown
            }
        }

        Grid {
            y: 48
            anchors.horizontalCenter: parent.horizontalCenter
            columns: 4
            columnSpacing: 20
            rowSpacing: 40
            visible: popup.presetsShown
            Repeater {
                model: [
                    {caption: "Default Indoors", preset: "default", icon: "default.png"},
                    {caption: "Warm Indoors", preset: "warm", icon: "warm.png"},
                    {caption: "Cool indoors", preset: "cool", icon: "cool.png"},
                    {caption: "Window +\nSunlight", preset: "window", icon: "window.png"},
                    {caption: "Close Up\nFrame", preset: "closeup", icon: "closeup.png"},
                    {caption: "Natural\nFrame", preset: "natural", icon: "natural.png"}
                ]
                delegate: Item {
                    id: preset

                    required property var modelData

                    objectName: "preset_" + preset.modelData.preset
                    width: 72
                    height: 72
                    Image {
                        anchors.fill: parent
                        source: "qrc:/Tessik/Window/Main/images/presets/" + preset.modelData.icon
                    }
                    Text {
                        anchors.top: parent.bottom
                        anchors.topMargin: 8
                        anchors.horizontalCenter: parent.horizontalCenter
                        horizontalAlignment: Text.AlignHCenter
                        text: preset.modelData.caption
                        font.pixelSize: 10
                        font.weight: 700
                        color: "#FEFEFE"
                        opacity: 0.6
                    }
                    MouseArea {
                        width: parent.width
                        height: parent.height + 18
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            ConfigController.presetProfile(preset.modelData.preset)
                            popup.visible = false
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: presetsLine
        anchors.top: presets.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        height: 1
        color: "#2B2B35"
    }

    ListView {
        id: list
        objectName: "profileList"
        anchors.top: presetsLine.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        flickDeceleration: 30000
        boundsBehavior: Flickable.StopAtBounds
        model: popup.components
        ScrollBar.vertical: ScrollBar {
            height: list.height - 12
            policy: ScrollBar.AsNeeded
        }
        delegate: Item {
            id: row

            required property var modelData

            width: list.width
            readonly property var entry: row.modelData.kind === "profile" ? popup.model[row.modelData.entry] : undefined
            objectName: entry !== undefined ? "profileRow_" + entry.name : "row_" + row.modelData.kind
            height: row.modelData.kind === "title" ? 42 : row.modelData.kind === "separator" ? 1
                    : row.modelData.kind === "profile" ? 62 : 10

            Text {
                visible: row.modelData.kind === "title"
                anchors.left: parent.left
                anchors.leftMargin: 25
                anchors.verticalCenter: parent.verticalCenter
                text: "Customize"
                font.pixelSize: 14
                font.weight: 700
                color: "#FEFEFE"
            }
            Rectangle {
                visible: row.modelData.kind === "separator"
                anchors.fill: parent
                anchors.leftMargin: 25
                anchors.rightMargin: 25
                color: "#2B2B35"
            }
            Item {
                visible: row.entry !== undefined
                anchors.fill: parent
                anchors.leftMargin: 25
                anchors.rightMargin: 25
                Text {
                    y: 8
                    text: row.entry !== undefined ? row.entry.name : ""
                    font.pixelSize: 10
                    font.weight: 700
                    color: "#FEFEFE"
                }
                Text {
                    objectName: "changes"
                    y: 25
                    width: parent.width
                    text: row.entry !== undefined ? row.entry.changes : ""
                    font.pixelSize: 10
                    color: "#FEFEFE"
                    opacity: 0.5
                    wrapMode: Text.WordWrap
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: row.entry !== undefined
                    onClicked: popup.choose(row.entry.name)
                }
            }
        }
    }
}
