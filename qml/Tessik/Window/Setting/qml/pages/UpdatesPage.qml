// Stands in for UpdatesPage until it is written, so that its users load.
import Tessik.Window.SettingPage 0.1

BasePage {
    pageId: SettingPage.Updates
    name: "Updates"
    icon: "qrc:/Tessik/Window/Setting/images/pages/updates.png"
}
