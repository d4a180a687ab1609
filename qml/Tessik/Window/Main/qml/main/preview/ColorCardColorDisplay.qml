import QtQuick 2.15
import Tessik.Window.WindowController 0.1

// The card's patches as the colour correction measured them.
Item {
    id: display
    width: 126
    height: 196

    readonly property var patchNames: ["coral_tree", "cameo", "japonica", "picton_blue", "gigas", "chateau_green", "cranberry", "victoria", "danube", "aqua_forest", "hibiscus", "confetti", "slate_gray", "heather", "periwinkle_gray", "mako", "tuna"]
    property color coral_tree: "#D9D9D9"
    property color cameo: "#D9D9D9"
    property color japonica: "#D9D9D9"
    property color picton_blue: "#D9D9D9"
    property color gigas: "#D9D9D9"
    property color chateau_green: "#D9D9D9"
    property color cranberry: "#D9D9D9"
    property color victoria: "#D9D9D9"
    property color danube: "#D9D9D9"
    property color aqua_forest: "#D9D9D9"
    property color hibiscus: "#D9D9D9"
    property color confetti: "#D9D9D9"
    property color slate_gray: "#D9D9D9"
    property color heather: "#D9D9D9"
    property color periwinkle_gray: "#D9D9D9"
    property color mako: "#D9D9D9"
    property color tuna: "#D9D9D9"

    function hex(value) {
        var text = Math.round(Number(value)).toString(16)
        return text.length < 2 ? "0" + text : text
    }

    function reset() {
        for (var i = 0; i < patchNames.length; ++i)
            display[patchNames[i]] = "#D9D9D9"
    }

    function applyCard() {
        var card
        try {
            card = JSON.parse(WindowController.colorCard)
        } catch (e) {
            return
        }
        if (card === null || typeof card !== "object" || card.detected === false)
            return
        var colors = card.colors
        if (colors === undefined || colors === null || typeof colors !== "object")
            return
        for (var i = 0; i < patchNames.length; ++i) {
            var name = patchNames[i]
            if (!(name in colors))
                continue
            var c = colors[name]
            display[name] = (c === null || typeof c !== "object") ? "#D9D9D9" : "#" + hex(c.r) + hex(c.g) + hex(c.b)
        }
    }

    Component.onCompleted: {
        WindowController.colorCorrectionStartedChanged.connect(reset)
        WindowController.colorCardChanged.connect(applyCard)
    }
    Component.onDestruction: {
        WindowController.colorCorrectionStartedChanged.disconnect(reset)
        WindowController.colorCardChanged.disconnect(applyCard)
    }

    Column {
        spacing: 8
        Row {
            spacing: 8
            Rectangle { objectName: "coral_tree"; width: 26; height: 26; radius: 6; color: display.coral_tree }
            Rectangle { objectName: "cameo"; width: 26; height: 26; radius: 6; color: display.cameo }
            Item { width: 26; height: 26 }
            Item { width: 26; height: 26 }
        }
        Row {
            spacing: 8
            Rectangle { objectName: "japonica"; width: 26; height: 26; radius: 6; color: display.japonica }
            Rectangle { objectName: "picton_blue"; width: 26; height: 26; radius: 6; color: display.picton_blue }
            Item { width: 26; height: 26 }
            Item { width: 26; height: 26 }
        }
        Row {
            spacing: 8
            Rectangle { objectName: "gigas"; width: 26; height: 26; radius: 6; color: display.gigas }
            Rectangle { objectName: "chateau_green"; width: 26; height: 26; radius: 6; color: display.chateau_green }
            Rectangle { objectName: "cranberry"; width: 26; height: 26; radius: 6; color: display.cranberry }
            Rectangle { objectName: "victoria"; width: 26; height: 26; radius: 6; color: display.victoria }
        }
        Row {
            spacing: 8
            Rectangle { objectName: "danube"; width: 26; height: 26; radius: 6; color: display.danube }
            Rectangle { objectName: "aqua_forest"; width: 26; height: 26; radius: 6; color: display.aqua_forest }
            Rectangle { objectName: "hibiscus"; width: 26; height: 26; radius: 6; color: display.hibiscus }
            Rectangle { objectName: "confetti"; width: 26; height: 26; radius: 6; color: display.confetti }
        }
        Row {
            spacing: 8
            Rectangle { objectName: "slate_gray"; width: 60; height: 60; radius: 6; color: display.slate_gray }
            Grid {
                columns: 2
                spacing: 8
                Rectangle { objectName: "heather"; width: 26; height: 26; radius: 6; color: display.heather }
                Rectangle { objectName: "periwinkle_gray"; width: 26; height: 26; radius: 6; color: display.periwinkle_gray }
                Rectangle { objectName: "mako"; width: 26; height: 26; radius: 6; color: display.mako }
                Rectangle { objectName: "tuna"; width: 26; height: 26; radius: 6; color: display.tuna }
            }
        }
    }
}
