import QtQuick 2.15
import Tessik.Config 0.1
import Tessik.System 0.1
import Tessik.Window.SettingPage 0.1
import "setting"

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

        OnOffToggle {
            objectName: "resChangeWarningToggle"
            width: parent.width
            name: "Show warning when\nother apps lower my resolution"
            Binding on value { value: ConfigController.ux.resChangeWarningEnabled }
            onValueChanged: {
                if (ConfigController.ux.resChangeWarningEnabled !== value)
                    ConfigController.ux.resChangeWarningEnabled = value
            }
        }
        OnOffToggle {
            objectName: "disconnectWarningToggle"
            width: parent.width
            name: "Show warning when\nyour Tessik is disconnected"
            Binding on value { value: ConfigController.ux.disconnectWarningEnabled }
            onValueChanged: {
                if (ConfigController.ux.disconnectWarningEnabled === value)
                    return
                ConfigController.ux.disconnectWarningEnabled = value
                // A warning already raised stays hidden until the camera is next disconnected.
                if (!value)
                    RawController.showDisconnectPopUp = false
            }
        }
        OnOffToggle {
            objectName: "plusNotificationToggle"
            width: parent.width
            name: "Show Tessik Plus explanation\nwhen AI not running"
            Binding on value { value: ConfigController.ux.plusNotificationEnabled }
            onValueChanged: {
                if (ConfigController.ux.plusNotificationEnabled !== value)
                    ConfigController.ux.plusNotificationEnabled = value
            }
        }
    }
}
