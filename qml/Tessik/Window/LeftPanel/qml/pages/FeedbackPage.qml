import QtQuick 2.15
import Tessik 0.1
import Tessik.Auth 0.1
import Tessik.Popup 0.1
import Tessik.Pubsub.Service 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import "utils" as Utils
import "Links.js" as Links

// The help request: a text for support, optionally with a picture of the
// preview, sent through the services library.
BasePage {
    id: page

    pageEnabled: true
    acceptable: textArea.text !== ""
    titleText: "We're here to help!"
    buttonText: "Submit Request"
    loadingIndicatorEnabled: true

    property alias textArea: textArea
    property alias attachCheckbox: attachCheckbox
    property alias attachPopup: attachPopup
    property alias errorPopup: errorPopup
    // How long a request may go unanswered before it counts as failed.
    property alias submitTimeout: submitTimeout

    readonly property color paragraphColor: pageEnabled ? "#000000" : "#C5C5C5"

    // local-part "@" domain; the local part is dot-separated runs or a quoted
    // string, the domain an IPv4 address in brackets or labels ending in one
    // of at least two letters.
    readonly property var emailPattern: /^(([^<>()\[\]\\.,;:\s@"]+(\.[^<>()\[\]\\.,;:\s@"]+)*)|(".+"))@((\[[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\])|(([a-zA-Z\-0-9]+\.)+[a-zA-Z]{2,}))$/

    function emailValid(address) {
        return emailPattern.test(String(address))
    }

    function fail() {
        errorPopup.show()
    }

    function submit() {
        if (!emailValid(AuthController.user.email)) {
            fail()
            return
        }
        pageEnabled = false
        App.feedback.uploadEventLog()
        Pubsub.broadcast("ui", "submit_rich_media_feedback", {
            "text": textArea.text,
            "attach_preview": attachCheckbox.checked,
            "source": App.feedback.richMediaFeedbackSource
        })
        submitTimeout.restart()
    }

    function onResult(success) {
        if (pageEnabled)
            return
        submitTimeout.stop()
        if (!success)
            fail()
        pageEnabled = true
    }

    onButtonClicked: submit()

    Component.onCompleted: App.feedback.submitRichMediaFeedbackResult.connect(onResult)
    Component.onDestruction: App.feedback.submitRichMediaFeedbackResult.disconnect(onResult)

    // Without an answer the page would stay locked for good: after a while the
    // request counts as failed and the text can be sent by mail instead.
    Timer {
        id: submitTimeout
        objectName: "submitTimeout"
        interval: Links.submitTimeoutMs
        onTriggered: {
            if (!page.pageEnabled) {
                page.fail()
                page.pageEnabled = true
            }
        }
    }

    Column {
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 24
        Utils.NormalText {
            width: parent.width
            wrapMode: Text.WordWrap
            color: page.paragraphColor
            text: "Sad to hear this was not a 5-star experience for you."
        }
        Utils.NormalText {
            width: parent.width
            wrapMode: Text.WordWrap
            color: page.paragraphColor
            text: "Every environment is different. If things look off, just shoot us a message. Usually there's a simple tweak to make Tessik work for your settings."
        }
    }

    Item {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 42
        height: 125
        enabled: page.pageEnabled

        TessikTextArea {
            id: textArea
            objectName: "feedbackText"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: 90
            placeholderText: "what is not meeting expectations?"
            textColor: page.pageEnabled ? "#111115" : "gray"
        }
        TessikCheckbox {
            id: attachCheckbox
            objectName: "attachCheckbox"
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: 21
            checked: SonixController.available
            enabled: page.pageEnabled && SonixController.available
            tooltipText: SonixController.available ? "" : "Tessik Plus not avaliable, cannot attach preview"
            textDelegate: Component {
                Utils.NormalText {
                    text: "attach image to illustrate video issue"
                    // A Loader makes this in a context of its own; the lint cannot follow ids there.
                    color: page.paragraphColor // qmllint disable unqualified
                }
            }
            onCheckedChanged: {
                if (!checked && page.pageEnabled && SonixController.available)
                    attachPopup.show()
            }
        }
    }

    bottomDelegate: Component {
        Item {
            height: 31
            visible: AuthController.user.isAmazonUser
            Utils.IconLink {
                objectName: "bookingLink"
                anchors.centerIn: parent
                icon.source: "qrc:/Tessik/Utils/images/calendar.png"
                icon.width: 16
                icon.height: 16
                text: "or schedule an onboarding call with our team"
                // A Loader makes this in a context of its own; the lint cannot follow ids there.
                textColor: page.pageEnabled ? "#4489F2" : "#C5C5C5" // qmllint disable unqualified
                iconColor: page.pageEnabled ? "#4489F2" : "#C5C5C5" // qmllint disable unqualified
                onClicked: Qt.openUrlExternally(Links.bookingPage)
            }
        }
    }

    TessikPopup {
        id: attachPopup
        objectName: "attachPopup"
        x: 0
        y: 250 - 130
        width: 309
        height: 130
        descriptionText: "\uD83C\uDF04 Images let our team tailor assitance to your specific environment. We highly recommend keeping this checked."
        primaryText: "Okay"
        secondaryText: "No Thanks"
        secondaryColor: "#FFD12E"
        secondaryTextColor: "#4F4F4F"
        onPrimaryClicked: attachCheckbox.checked = true
    }

    TessikPopup {
        id: errorPopup
        objectName: "errorPopup"
        x: 0
        y: 250 - 130
        width: 309
        height: 130
        popupId: "error_submit_feedback"
        descriptionText: "Failed to submit the request, please contact " + Links.supportEmail
        primaryText: "Email"
        secondaryText: "No Thanks"
        secondaryColor: "#FFD12E"
        secondaryTextColor: "#4F4F4F"
        onPrimaryClicked: Qt.openUrlExternally(App.feedback.getIssueMailUrlWithFeedbackContent(textArea.text))
    }
}
