// Stands in for NotificationPage until it is written, so that its users load.
import Tessik.Window.SettingPage 0.1

BasePage {
    pageId: SettingPage.Notification
    name: "Notification"
    icon: "qrc:/Tessik/Window/Setting/images/pages/notification.png"
}
