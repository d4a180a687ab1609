import QtQuick 2.15
import Tessik.Preview.PreviewController 0.1
import Tessik.Window.WindowController 0.1

// The detected colour card outlined over the mirrored picture, with the run's
// progress as a pie at its centre.
Canvas {
    id: overlay

    renderStrategy: Canvas.Threaded
    visible: WindowController.colorCardOverlayVisibility

    readonly property var defaultTl: [400, 132]
    readonly property var defaultTr: [551, 132]
    readonly property var defaultBl: [400, 359]
    readonly property var defaultBr: [551, 359]
    property var tl: defaultTl
    property var tr: defaultTr
    property var bl: defaultBl
    property var br: defaultBr
    property var previousTl: []
    property var previousTr: []
    property var previousBl: []
    property var previousBr: []
    property real progress: 0
    property real actualProgress: 1
    property int absentTicks: 0
    property alias absenceTimer: absence

    // The payloads come from the bus as JSON texts; anything but an object
    // counts as an empty one.
    function parsed(text) {
        var value
        try {
            value = JSON.parse(text)
        } catch (e) {
            return {}
        }
        return value !== null && typeof value === "object" && !Array.isArray(value) ? value : {}
    }

    function mean(previous, measured) {
        if (previous.length === 0)
            return measured
        return [(previous[0] + measured[0]) / 2, (previous[1] + measured[1]) / 2]
    }

    function corner(plane, name) {
        var c = plane[name]
        if (c === undefined || c === null)
            return undefined
        return [c.x * width, c.y * height]
    }

    function startRun() {
        if (!WindowController.colorCorrectionStarted)
            return
        progress = 0
        actualProgress = 0
        tl = defaultTl
        tr = defaultTr
        bl = defaultBl
        br = defaultBr
        previousTl = [defaultTl[0], defaultTl[1]]
        previousTr = [defaultTr[0], defaultTr[1]]
        previousBl = [defaultBl[0], defaultBl[1]]
        previousBr = [defaultBr[0], defaultBr[1]]
        WindowController.colorCardOverlayVisibility = true
        requestPaint()
        firstUpdate.restart()
    }

    function updateOverlay() {
        if (!visible)
            return
        var card = parsed(WindowController.colorCard)
        var detected = card.detected !== false
        var plane = card.plane
        if (plane === undefined || plane === null || typeof plane !== "object" || !detected) {
            if (!detected && !WindowController.colorCorrectionStarted)
                absence.start()
            return
        }
        var mTl = corner(plane, "tl"), mTr = corner(plane, "tr"), mBr = corner(plane, "br"), mBl = corner(plane, "bl")
        if (mTl === undefined || mTr === undefined || mBr === undefined || mBl === undefined)
            return
        tl = mean(previousTl, mTl)
        tr = mean(previousTr, mTr)
        br = mean(previousBr, mBr)
        bl = mean(previousBl, mBl)
        previousTl = tl
        previousTr = tr
        previousBr = br
        previousBl = bl
        var status = parsed(WindowController.colorCorrectionStatus)
        if (status.progress !== undefined)
            actualProgress = status.progress
        progress = Math.min(progress + Math.max((actualProgress - progress) * 0.2, 0.01), actualProgress)
        requestPaint()
    }

    function onPreviewOpenedChanged() {
        if (WindowController.colorCorrectionStarted)
            WindowController.stopColorCorrection()
        if (PreviewController.previewOpened)
            WindowController.colorCardOverlayVisibility = false
    }

    Component.onCompleted: {
        WindowController.colorCorrectionStartedChanged.connect(startRun)
        WindowController.colorCardChanged.connect(updateOverlay)
        WindowController.colorCorrectionStatusChanged.connect(updateOverlay)
        PreviewController.previewOpenedChanged.connect(onPreviewOpenedChanged)
    }
    Component.onDestruction: {
        WindowController.colorCorrectionStartedChanged.disconnect(startRun)
        WindowController.colorCardChanged.disconnect(updateOverlay)
        WindowController.colorCorrectionStatusChanged.disconnect(updateOverlay)
        PreviewController.previewOpenedChanged.disconnect(onPreviewOpenedChanged)
    }

    Timer {
        id: firstUpdate
        objectName: "colorCardFirstUpdate"
        interval: 250
        onTriggered: overlay.updateOverlay()
    }

    // After a run the overlay goes once the card has been missing for a while.
    Timer {
        id: absence
        objectName: "colorCardAbsence"
        interval: 100
        repeat: true
        onTriggered: {
            var card = overlay.parsed(WindowController.colorCard)
            var detected = card.detected !== false
            if (!detected)
                overlay.absentTicks += 1
            if (detected || overlay.absentTicks > 10) {
                if (overlay.absentTicks > 10) {
                    WindowController.stopColorCorrection()
                    WindowController.colorCardOverlayVisibility = false
                }
                overlay.absentTicks = 0
                stop()
            }
        }
    }

    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        ctx.clearRect(0, 0, width, height)
        var done = progress >= 1
        var outline = done ? "#5AC47D" : "#FFD12E"
        var fill = done ? "#4D5AC47D" : "#4DFFD12E"
        var w = width
        ctx.beginPath()
        ctx.moveTo(w - tl[0], tl[1])
        ctx.lineTo(w - tr[0], tr[1])
        ctx.lineTo(w - br[0], br[1])
        ctx.lineTo(w - bl[0], bl[1])
        ctx.closePath()
        ctx.fillStyle = fill
        ctx.fill()
        ctx.lineWidth = 6
        ctx.strokeStyle = outline
        ctx.stroke()
        if (!(!WindowController.colorCorrectionStarted && done)) {
            var cx = w - (tl[0] + tr[0] + br[0] + bl[0]) / 4
            var cy = (tl[1] + tr[1] + br[1] + bl[1]) / 4
            ctx.beginPath()
            ctx.moveTo(cx, cy)
            ctx.arc(cx, cy, 32, Math.PI / 2, Math.PI * (0.5 + 2 * progress), false)
            ctx.lineTo(cx, cy)
            ctx.closePath()
            ctx.fillStyle = outline
            ctx.fill()
        }
    }
}
