import QtQuick 2.15
import Tessik.Controls.CameramanController 0.1
import "utils"

// The auto-framing zoom, with how much of the picture the framing gives up.
AppControlSlider {
    id: row

    // 0 while auto-framing is off. The range and the zoom come from the bus
    // unchecked: a range of no width (or upside down) counts as no loss, and a
    // zoom outside the range as its nearer end (the pipeline reports its
    // switched-off framing as a zoom of -70 on a range from 0), so the badge
    // stays within 0 to 25 %.
    readonly property int pixelLoss: {
        if (!CameramanController.toggle)
            return 0
        var zoomRange = CameramanController.zoomRange
        var width = zoomRange.max - zoomRange.min
        if (!(width > 0))
            return 0
        var x = Math.min(Math.max((CameramanController.zoom - zoomRange.min) / width, 0), 1)
        return Math.floor(x * x * 25)
    }

    name: "Framing"
    range: CameramanController.zoomRange
    decimals: 1
    slider.recFrom: 2.5
    slider.recTo: 4
    slider.value: CameramanController.zoom

    Connections {
        target: row.slider
        function onMoved() {
            CameramanController.zoom = row.slider.value
        }
    }

    rightDelegate: Item {
        width: 130
        height: 19

        Rectangle {
            width: 90
            height: 19
            radius: 12
            color: "#EEEEEE"

            Text {
                objectName: "pixelLoss"
                anchors.centerIn: parent
                // A Loader makes this in a context of its own; the lint cannot follow ids there.
                text: "Pixel Loss " + row.pixelLoss + "%" // qmllint disable unqualified
                font.pixelSize: 10
                font.weight: 700
                color: "#111115"
            }
        }
    }
}
