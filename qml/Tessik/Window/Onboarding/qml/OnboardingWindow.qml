pragma ComponentBehavior: Bound
import QtQuick 2.15
import QtQuick.Controls 2.15
import Tessik.Auth 0.1
import Tessik.Config 0.1
import Tessik.System 0.1
import Tessik.Utils 0.1
import Tessik.Window.WindowController 0.1
import "Links.js" as Links

// The first-run wizard: one page at a time on a stack. The onboarding state
// picks the page each step starts with; the pages' own signals move through
// the steps, and only the state controller decides which step follows.
TessikWindow {
    id: root

    staticWidth: 391
    staticHeight: 640
    title: "Tessik - Onboarding"
    name: "onboarding window"
    flags: Qt.Window | Qt.WindowSystemMenuHint | Qt.WindowMinimizeButtonHint | Qt.FramelessWindowHint
           | Qt.WindowStaysOnTopHint

    // Addresses of the maker's web service, fixed per build.
    readonly property string serviceDomain: Links.serviceDomain
    readonly property string adapterListUrl: Links.adapterList
    readonly property string benchmarkReferenceUrl: Links.benchmarkReference

    property alias stack: stack

    property Component requirementCheckPage: RequirementCheckPage {
        serviceDomain: root.serviceDomain
        onCompleted: root.openPage(root.tessikAssemblyPage)
        StackView.onActivating: root.staticWidth = 391
    }
    property Component tessikAssemblyPage: OnboardingPage {
        objectName: "assemblyPage"
        title: "Tessik Assembly"
        description: "Use the hex key to attach your Tessik’s base. Tighten until firm, but be careful to not overdo it."
        videoSource: "qrc:/Tessik/Window/Onboarding/video/assembly.mp4"
        thumbnailSource: "qrc:/Tessik/Window/Onboarding/video/assembly.jpg"
        onCompleted: root.openPage(root.magneticCoverPage)
        onBack: stack.pop(StackView.Immediate)
        StackView.onActivating: root.staticWidth = 391
    }
    property Component magneticCoverPage: OnboardingPage {
        objectName: "coverPage"
        title: "Magnetics Lens Cover"
        description: "Snaps onto your Tessik like magic, flip back to open the lens for your calls. <b>Be sure to remove the plastic film before using your Tessik.</b>"
        videoSource: "qrc:/Tessik/Window/Onboarding/video/cover.mp4"
        thumbnailSource: "qrc:/Tessik/Window/Onboarding/video/cover.jpg"
        onCompleted: root.openPage(root.connectPage)
        onBack: stack.pop(StackView.Immediate)
        StackView.onActivating: root.staticWidth = 391
    }
    property Component permissionPage: PermissionPage {
        onCompleted: {
            if (AuthController.state === AuthState.PermissionCheck)
                AuthController.nextState()
            else
                root.openPage(root.connectPage)
        }
        onBack: stack.pop(StackView.Immediate)
        StackView.onActivating: root.staticWidth = 391
    }
    property Component connectPage: ConnectPage {
        adapterListUrl: root.adapterListUrl
        onCompleted: root.openPage(root.rawLimitPage)
        onBack: stack.pop(StackView.Immediate)
        StackView.onActivating: root.staticWidth = 391
    }
    property Component rawLimitPage: OnboardingPage {
        objectName: "rawLimitPage"
        title: "⚠️ Windows RAW Limit"
        description: "Windows only allows 1 app to use the physical camera device at a time.  Be sure <b>Tessik Camera - RAW</b> is only opened by 1 app at a time to avoid unexpected errors.  This includes the Tessik app."
        videoSource: "qrc:/Tessik/Window/Onboarding/video/raw_limit.mp4"
        thumbnailSource: "qrc:/Tessik/Window/Onboarding/video/raw_limit.jpg"
        buttonText: "I Understand"
        onCompleted: root.openPage(root.plusManyPage)
        onBack: stack.pop(StackView.Immediate)
        StackView.onActivating: root.staticWidth = 391
    }
    property Component plusManyPage: OnboardingPage {
        objectName: "plusManyPage"
        title: "✅ ... but Plus is okay"
        description: "But ... Windows lets multiple apps use virtual camera devices so <b>Tessik Camera - Plus</b> can be accessed simultaneously by streaming and recording apps."
        thumbnailSource: "qrc:/Tessik/Window/Onboarding/video/plus_many.jpg"
        buttonText: "I Understand"
        onCompleted: AuthController.nextState()
        onBack: stack.pop(StackView.Immediate)
        StackView.onActivating: root.staticWidth = 391
    }
    property Component vcamInstallPage: VCamInstallPage {
        onCompleted: AuthController.nextState()
        StackView.onActivating: root.staticWidth = 782
    }
    property Component questionnairePage: QuestionnairePage {
        onCompleted: {
            const score = SystemController.cpuScore
            if (score !== 0 && score < 900) {
                root.openPage(root.cpuPerformanceWarningPage)
            } else {
                AuthController.nextState()
                ConfigController.ux.firstImpressionShown = false
            }
        }
        StackView.onActivating: root.staticWidth = 391
    }
    property Component cpuPerformanceWarningPage: CPUPerformanceWarningPage {
        benchmarkReferenceUrl: root.benchmarkReferenceUrl
        onCompleted: {
            AuthController.nextState()
            ConfigController.ux.firstImpressionShown = false
        }
        StackView.onActivating: root.staticWidth = 391
    }

    function onAuthStateChanged() {
        switch (AuthController.state) {
        case AuthState.Onboarding:
            root.openPage(root.requirementCheckPage)
            break
        case AuthState.VcamInstall:
            root.openPage(root.vcamInstallPage)
            break
        case AuthState.Questionnaire:
            root.openPage(root.questionnairePage)
            break
        case AuthState.PermissionCheck:
            root.openPage(root.permissionPage)
            break
        default:
            if (stack.depth > 1) {
                root.keepLeftPages = true
                stack.clear(StackView.Immediate)
                // (The lint takes Qt.callLater for a property of unknown type.)
                Qt.callLater(root.discardLeftPagesAfterMainFrame) // qmllint disable type
            }
            break
        }
    }

    // The window makes its pages itself, into a hidden holder, so that the
    // stack does not own them: a page that leaves the stack goes back to the
    // holder, hidden (its clip pauses), and the window destroys it. A page
    // popped goes at the next turn of the event loop, as the stack would do
    // with its own; the pages cleared at the wizard's end go once the main
    // window has drawn its next frame, which their destruction would
    // otherwise hold back on its first showing.
    property bool keepLeftPages: false

    function openPage(component) {
        stack.push(component.createObject(pageHolder), {}, StackView.Immediate)
    }

    function discardLeftPages() {
        const left = pageHolder.children
        for (let i = 0; i < left.length; ++i)
            left[i].destroy()
    }

    function discardLeftPagesSoon() {
        if (!root.keepLeftPages)
            Qt.callLater(root.discardLeftPages) // qmllint disable type
    }

    function discardLeftPagesAfterMainFrame() {
        const main = WindowController.main ? WindowController.main.quickWindow : null
        if (!main || !main.visible) {
            root.keepLeftPages = false
            root.discardLeftPages()
            return
        }
        const drawn = function () {
            main.afterAnimating.disconnect(drawn)
            root.keepLeftPages = false
            // After the frame itself: this is called before it is rendered.
            Qt.callLater(root.discardLeftPages) // qmllint disable type
        }
        main.afterAnimating.connect(drawn)
        main.update()
    }

    Component.onCompleted: AuthController.stateChanged.connect(onAuthStateChanged)
    Component.onDestruction: AuthController.stateChanged.disconnect(onAuthStateChanged)

    Item {
        anchors.fill: parent

        Item {
            id: header
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            height: 42

            TessikLogo {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        HorizontalFill {
            id: separator
            anchors.top: header.bottom
            height: 1
            color: "#EFEFEF"
        }

        StackView {
            id: stack
            objectName: "onboardingStack"
            anchors.top: separator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 25
            anchors.rightMargin: 25
            anchors.bottomMargin: 25
            clip: true
            visible: root.visible
            pushEnter: Transition {}
            pushExit: Transition {}
            popEnter: Transition {}
            popExit: Transition {}
            onDepthChanged: root.discardLeftPagesSoon()
        }

        Item {
            id: pageHolder
            visible: false
        }
    }
}
