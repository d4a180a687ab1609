import QtQuick 2.15
import QtQuick.Controls 2.15

// A frameless window that keeps the size its owner gives it and is never
// destroyed by the user: closing only hides it.
ApplicationWindow {
    id: window

    property int staticWidth: 320
    property int staticHeight: 240

    signal open()

    flags: Qt.Window | Qt.WindowSystemMenuHint | Qt.WindowMinimizeButtonHint | Qt.FramelessWindowHint
    // Subclasses draw rounded frames; their corners must show what is behind.
    color: "transparent"
    width: staticWidth
    height: staticHeight

    // Platforms resize frameless windows on their own (scaling, snapping);
    // the window goes straight back to its own size.
    function keepStaticSize() {
        if (width !== staticWidth)
            width = staticWidth
        if (height !== staticHeight)
            height = staticHeight
    }

    onStaticWidthChanged: keepStaticSize()
    onStaticHeightChanged: keepStaticSize()
    onWidthChanged: keepStaticSize()
    onHeightChanged: keepStaticSize()

    onClosing: function (close) {
        close.accepted = false
        window.hide()
    }

    Component.onCompleted: {
        window.open.connect(function () {
            window.show()
            window.raise()
            window.requestActivate()
        })
    }
}
