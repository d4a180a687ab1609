import QtQuick 2.15
import QtQuick.Controls 2.15
import Tessik.Utils 0.1

// The base of every button: a pointer area, a delayed tooltip and `clicked`.
Rectangle {
    id: button

    property alias pointable: pointer
    property string tooltipText: ""
    property bool disablePointingCursor: false

    signal clicked(var mouse)

    Pointable {
        id: pointer
    }

    ToolTip {
        delay: 450
        text: button.tooltipText
        visible: pointer.containsMouse
        background: Rectangle {
            opacity: 0.8
            color: "#FEFEFE"
            border.color: "#A9A9A9"
            border.width: 1
        }
    }

    Component.onCompleted: {
        pointer.clicked.connect(function (mouse) {
            button.clicked(mouse)
        })
        if (disablePointingCursor)
            pointer.cursorShape = Qt.ArrowCursor
    }
}
