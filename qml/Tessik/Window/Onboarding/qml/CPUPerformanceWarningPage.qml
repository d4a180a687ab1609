import QtQuick 2.15
import Tessik 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import "utils" as Utils
import "Markup.js" as Markup

// The last step for slow processors: what the score means, and the owner's
// acknowledgement before the AI features are used.
Item {
    id: page

    property string benchmarkReferenceUrl: ""
    property string title: "Your CPU has some limitations ⚠️"
    property string description: "Based on public benchmark data, we’ve detected that your <font color='#4489F2'>"
        + linkOrText(SystemController.cpuBenchmarkURL, SystemController.cpuName)
        + "</font> CPU has a score of <font color='#EE2037'>" + SystemController.cpuScore
        + "</font> (for reference, this <a href='" + Markup.escape(benchmarkReferenceUrl)
        + "'><font color='#4489F2'>2014 MacBook</font></a> scores <font color='#54AC71'>910</font>)."
    property string secondDescription: "We’d recommend using Tessik RAW’s 4K video which still supports <b>lighting, color, and framing</b> adjustments with our app.  You can try out our AI features, but performance is not guaranteed especially if other apps are using system resources.  Please "
        + linkOrText(SystemController.cpuBenchmarkURL, "<font color='#4489F2'>see this link</font>", true)
        + ", or <a href='about:support'><font color='#4489F2'>contact support</font></a> for more details."
    property alias checkbox: checkbox
    property alias submitButton: submit

    signal completed()
    signal back()

    // The processor facts come from the bus: they must not break the markup
    // (Markup.escape), and only a web address becomes a link.
    function isWebUrl(url) {
        return /^https?:\/\//i.test(String(url))
    }

    // `label` is bus text unless `labelIsMarkup`.
    function linkOrText(url, label, labelIsMarkup) {
        const shown = labelIsMarkup ? label : Markup.escape(label)
        if (!isWebUrl(url))
            return shown
        return "<a href='" + Markup.escape(url) + "'>" + shown + "</a>"
    }

    function openLink(link) {
        if (link === "about:support")
            Qt.openUrlExternally(App.feedback.getIssueMailUrl())
        else
            Qt.openUrlExternally(link)
    }

    component RichText: Text {
        width: parent.width
        textFormat: Text.RichText
        font.pixelSize: 12
        lineHeightMode: Text.FixedHeight
        lineHeight: 18
        wrapMode: Text.WordWrap
        color: "#56565C"

        HoverHandler {
            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }

    Text {
        id: step
        y: 84
        text: "5 / 5"
        font.pixelSize: 10
        font.weight: 500
        color: "#000000"
    }

    Text {
        id: titleText
        anchors.top: step.bottom
        anchors.topMargin: 15
        width: parent.width
        text: page.title
        font.pixelSize: 28
        font.bold: true
        lineHeightMode: Text.FixedHeight
        lineHeight: 36
        wrapMode: Text.WordWrap
        color: "#111115"
    }

    RichText {
        id: descriptionText
        objectName: "description"
        anchors.top: titleText.bottom
        anchors.topMargin: 20
        text: page.description
        onLinkActivated: function (link) { Qt.openUrlExternally(link) }
    }

    RichText {
        id: secondText
        objectName: "secondDescription"
        anchors.top: descriptionText.bottom
        anchors.topMargin: 20
        text: page.secondDescription
        onLinkActivated: function (link) { page.openLink(link) }
    }

    TessikCheckbox {
        id: checkbox
        objectName: "checkbox"
        anchors.top: secondText.bottom
        anchors.topMargin: 35
        anchors.left: parent.left
        anchors.right: parent.right
        height: 21
        fontSize: 12
        text: "I understand my CPU’s limitation, and will consider using <b>Tessik Camera - RAW</b> for important calls to ensure stability. "
    }

    Utils.SubmitButton {
        id: submit
        objectName: "submitButton"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        enabled: checkbox.checked
        text: "Continue"
        onClicked: page.completed()
    }
}
