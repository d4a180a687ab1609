pragma ComponentBehavior: Bound
import QtQuick 2.15
import QtQuick.Controls 2.15
import Tessik 0.1
import Tessik.Auth 0.1
import Tessik.Config 0.1
import Tessik.Preview.PreviewController 0.1
import "pages" as Pages

// The help request beside the main window's controls.
Item {
    id: panel

    property Component feedbackPage: Component {
        Pages.FeedbackPage {
            onBackButtonClicked: panel.finished()
            onButtonClicked: ConfigController.ux.firstImpressionShown = true
        }
    }
    property alias view: view
    signal finished()

    function open() {
        PreviewController.leftPanelOpened = true
        view.popAll()
        view.push(feedbackPage, {}, StackView.Immediate)
    }

    function onResult(success) {
        if (success)
            finished()
    }

    // The tray's help entry opens the panel in any onboarding state; only the
    // tutorial moves on when the help page is left.
    onFinished: {
        view.popAll()
        PreviewController.leftPanelOpened = false
        if (AuthController.state === AuthState.Tutorial)
            AuthController.nextState()
    }

    Component.onCompleted: {
        App.feedback.openRichMediaFeedback.connect(open)
        App.feedback.submitRichMediaFeedbackResult.connect(onResult)
    }
    Component.onDestruction: {
        App.feedback.openRichMediaFeedback.disconnect(open)
        App.feedback.submitRichMediaFeedbackResult.disconnect(onResult)
    }

    StackView {
        id: view
        objectName: "leftPanelView"
        anchors.fill: parent
        signal popAll()
        onPopAll: {
            while (depth > 1)
                pop(StackView.Immediate)
        }
        pushEnter: null
        pushExit: null
        popEnter: null
        popExit: null
        replaceEnter: null
        replaceExit: null
    }
}
