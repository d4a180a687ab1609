import QtQuick 2.15
import QtQuick.Controls 2.15
import Tessik.Controls 0.1
import Tessik.System 0.1
import Tessik.Window.SettingPage 0.1

// The finer picture and sound controls: microphone, contrast and sharpness,
// the white-balance gains and the colour curve, in one scrolling list.
BasePage {
    id: page

    pageId: SettingPage.Advanced
    name: "Advanced"
    icon: "qrc:/Tessik/Window/Setting/images/pages/advance.png"

    Controls {
        id: rows
    }

    Component {
        id: spacer
        Item {
            height: 17
        }
    }

    Component {
        id: separator
        Item {
            height: 15
            Rectangle {
                anchors.centerIn: parent
                width: parent.width + 36
                height: 1
                color: "#E8E8E8"
            }
        }
    }

    ScrollView {
        id: view
        objectName: "advancedView"
        anchors.fill: parent
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical: ScrollBar {
            parent: view
            x: view.width - width
            y: view.topInset
            height: view.availableHeight - 12
            policy: ScrollBar.AlwaysOn
        }

        ListView {
            id: list
            objectName: "advancedList"
            spacing: 13
            flickDeceleration: 30000
            boundsBehavior: Flickable.StopAtBounds
            boundsMovement: Flickable.StopAtBounds
            model: [
                spacer,
                rows.micVolumeSlider,
                separator,
                rows.contrastSlider,
                rows.sharpnessSlider,
                separator,
                rows.awbRedSlider,
                rows.awbGreenSlider,
                rows.awbBlueSlider,
                separator,
                rows.curveGainSlider,
                rows.curveOffsetSlider,
                rows.curveGammaSlider,
                rows.curveLiftSlider,
                separator,
                spacer
            ]

            // Rows keep clear of the scroll bar, which stays on Windows.
            readonly property real rowWidth: width - 60
                                             - (SystemController.isWindows() ? view.ScrollBar.vertical.width : 0)

            delegate: Loader {
                id: row

                required property var modelData
                readonly property var list: ListView.view

                x: 30
                width: row.list ? row.list.rowWidth : 0
                sourceComponent: row.modelData
            }
        }
    }
}
