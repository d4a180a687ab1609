import QtQuick 2.15
import QtQuick.Controls 2.15
import Tessik.Utils 0.1
import Tessik.Preview.PreviewController 0.1
import Tessik.Window.WindowController 0.1
import "pages"

// The settings window: a tab bar over a stack that shows one of the six
// pages. The pages are made once with the window and only swapped in and
// out, so each keeps its state while hidden.
TessikWindow {
    id: window

    staticWidth: 391
    staticHeight: 640
    title: "Tessik - Setting"
    name: "setting window"

    property list<BasePage> pages: [
        TessikPage {},
        UpdatesPage {},
        GeneralPage {},
        AdvancedPage {},
        NotificationPage {},
        BadgePage {}
    ]
    property alias stack: stack

    function getPageComponent(pageId) {
        for (var i = 0; i < pages.length; ++i) {
            if (pages[i].pageId === pageId)
                return pages[i]
        }
        return null
    }

    function showPage() {
        var page = getPageComponent(WindowController.setting.page)
        // A page number without a page keeps the page that shows.
        if (page === null || page === stack.currentItem)
            return
        stack.replace(page)
    }

    onActiveChanged: PreviewController.focuses = PreviewController.focuses + (active ? 1 : -1)

    Connections {
        target: WindowController.setting
        function onPageChanged() {
            window.showPage()
        }
    }

    Navigation {
        id: navigation
        objectName: "navigation"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        pages: window.pages
    }

    Rectangle {
        id: separator
        anchors.top: navigation.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: "#E8E8E8"
    }

    StackView {
        id: stack
        objectName: "settingStack"
        anchors.top: separator.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        initialItem: window.getPageComponent(WindowController.setting.page)
        replaceEnter: Transition {}
        replaceExit: Transition {}
    }
}
