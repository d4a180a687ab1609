import QtQuick 2.15
import Tessik.Config 0.1
import Tessik.System 0.1
import Tessik.Window.SettingPage 0.1
import "setting" as Setting

// The warnings the program may show, each on or off.
BasePage {
    id: page

    pageId: SettingPage.Notification
    name: "Notification"
    icon: "qrc:/Tessik/Window/Setting/images/pages/notification.png"

    Column {
        y: 20
        width: parent.width
        spacing: 16

        Setting.OnOffToggle {
            objectName: "resChangeWarningToggle"
            width: parent.width
            name: "Show warning when\nother apps lower my resolution"
            value: ConfigController.ux.resChangeWarningEnabled
            onPicked: on => ConfigController.ux.resChangeWarningEnabled = on
        }
        Setting.OnOffToggle {
            objectName: "disconnectWarningToggle"
            width: parent.width
            name: "Show warning when\nyour Tessik is disconnected"
            value: ConfigController.ux.disconnectWarningEnabled
            onPicked: on => {
                ConfigController.ux.disconnectWarningEnabled = on
                // Hidden until the camera is next disconnected.
                if (!on)
                    RawController.showDisconnectPopUp = false
            }
        }
        Setting.OnOffToggle {
            objectName: "plusNotificationToggle"
            width: parent.width
            name: "Show Tessik Plus explanation\nwhen AI not running"
            value: ConfigController.ux.plusNotificationEnabled
            onPicked: on => ConfigController.ux.plusNotificationEnabled = on
        }
    }
}
