// Placeholder until the real window is written: a titled window that lists the
// settings pages by the names QML knows them under.
import QtQuick
import QtQuick.Window
import Tessik.Window.SettingPage

Window {
    id: window
    title: "Settings"
    width: 720
    height: 520
    color: "#20242e"

    readonly property var pages: [
        { name: "Tessik", page: SettingPage.Tessik },
        { name: "Updates", page: SettingPage.Updates },
        { name: "General", page: SettingPage.General },
        { name: "Advanced", page: SettingPage.Advanced },
        { name: "Notification", page: SettingPage.Notification },
        { name: "Badge", page: SettingPage.Badge }
    ]

    Column {
        anchors.centerIn: parent
        spacing: 8
        Text {
            text: "Settings"
            color: "#e8eaf0"
            font.pixelSize: 24
        }
        Repeater {
            model: window.pages
            Text {
                required property var modelData
                text: modelData.page + "  " + modelData.name
                color: "#b8bcc8"
                font.pixelSize: 16
            }
        }
    }
}
