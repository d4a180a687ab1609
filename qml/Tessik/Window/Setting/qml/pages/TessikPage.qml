// Stands in for TessikPage until it is written, so that its users load.
import Tessik.Window.SettingPage 0.1

BasePage {
    pageId: SettingPage.Tessik
    name: "Tessik"
    icon: "qrc:/Tessik/Window/Setting/images/pages/camera.png"
}
