pragma ComponentBehavior: Bound
import QtQuick 2.15
import Qt5Compat.GraphicalEffects
import Tessik 0.1
import Tessik.Utils 0.1
import "utils" as Utils

// Four multiple-choice questions about how the camera will be used; every
// answer is optional. The answers go to the services library at the end.
Item {
    id: page

    // A number in [0, 1) for the order of the answers; replaceable for checks.
    property var random: Math.random
    property list<Utils.Questionnaire> questionnaires: [
        Utils.Questionnaire {
            objectName: "question_prev_cam"
            key: "prev_cam"
            question: "What camera did you use before Tessik?"
            placeholderText: "What did you use before?"
            randomize: false
            columns: 3
            random: page.random
            options: [
                Utils.QuestionnaireOption {
                    key: "logitech_brio"
                    text: "Logitech Brio"
                    icon: "qrc:/Tessik/Window/Onboarding/images/prev_cam/logitech_brio.png"
                },
                Utils.QuestionnaireOption {
                    key: "logitech_c920"
                    text: "Logitech C920"
                    icon: "qrc:/Tessik/Window/Onboarding/images/prev_cam/logitech_c920.png"
                },
                Utils.QuestionnaireOption {
                    key: "logitech_streamcam"
                    text: "Logitech"
                    subtext: "StreamCam"
                    icon: "qrc:/Tessik/Window/Onboarding/images/prev_cam/logitech_streamcam.png"
                },
                Utils.QuestionnaireOption {
                    key: "elgato_facecam"
                    text: "Elgato Facecam"
                    icon: "qrc:/Tessik/Window/Onboarding/images/prev_cam/elgato_facecam.png"
                },
                Utils.QuestionnaireOption {
                    key: "razer_kiyo"
                    text: "Razer Kiyo"
                    icon: "qrc:/Tessik/Window/Onboarding/images/prev_cam/razer_kiyo.png"
                },
                Utils.QuestionnaireOption {
                    key: "dslr_setup"
                    text: "DSLR Setup"
                    icon: "qrc:/Tessik/Window/Onboarding/images/prev_cam/dslr.png"
                },
                Utils.QuestionnaireOption {
                    key: "laptop_builtin"
                    text: "Laptop Built-in"
                    icon: "qrc:/Tessik/Window/Onboarding/images/prev_cam/builtin.png"
                },
                Utils.QuestionnaireOption {
                    key: "other_webcam"
                    text: "Other Webcam"
                    icon: "qrc:/Tessik/Window/Onboarding/images/generic_cam.png"
                }
            ]
        },
        Utils.Questionnaire {
            objectName: "question_place"
            key: "place"
            question: "Where do you usually take calls?"
            placeholderText: "Tell us more"
            randomize: true
            columns: 2
            random: page.random
            options: [
                Utils.QuestionnaireOption {
                    key: "home_office"
                    text: "Home Office"
                    icon: "qrc:/Tessik/Window/Onboarding/images/place/home.png"
                },
                Utils.QuestionnaireOption {
                    key: "company"
                    text: "Company"
                    icon: "qrc:/Tessik/Window/Onboarding/images/place/company.png"
                },
                Utils.QuestionnaireOption {
                    key: "hybrid"
                    text: "Hybrid"
                    icon: "qrc:/Tessik/Window/Onboarding/images/place/mobile.png"
                },
                Utils.QuestionnaireOption {
                    key: "co_working"
                    text: "Co-Working"
                    icon: "qrc:/Tessik/Window/Onboarding/images/place/sofa.png"
                }
            ]
        },
        Utils.Questionnaire {
            objectName: "question_light"
            key: "light"
            question: "What kind of light do you use?"
            placeholderText: "Tell us more"
            randomize: true
            columns: 2
            random: page.random
            options: [
                Utils.QuestionnaireOption {
                    key: "ceiling_light"
                    text: "Ceiling Light"
                    icon: "qrc:/Tessik/Window/Onboarding/images/light/ceiling_light.png"
                },
                Utils.QuestionnaireOption {
                    key: "desk_lamp"
                    text: "Desk Lamp"
                    icon: "qrc:/Tessik/Window/Onboarding/images/light/desk_lamp.png"
                },
                Utils.QuestionnaireOption {
                    key: "ring_light"
                    text: "Ring Light"
                    icon: "qrc:/Tessik/Window/Onboarding/images/light/ring_light.png"
                },
                Utils.QuestionnaireOption {
                    key: "window"
                    text: "Window"
                    icon: "qrc:/Tessik/Window/Onboarding/images/light/window.png"
                }
            ]
        },
        Utils.Questionnaire {
            objectName: "question_use_tessik_for"
            key: "use_tessik_for"
            question: "What would you use Tessik for?"
            placeholderText: "Tell us more"
            randomize: true
            columns: 2
            random: page.random
            options: [
                Utils.QuestionnaireOption {
                    key: "internal_meetings"
                    text: "Internal Meeting"
                    icon: "qrc:/Tessik/Window/Onboarding/images/purpose/meeting.png"
                },
                Utils.QuestionnaireOption {
                    key: "client_sales"
                    text: "Client & Sales"
                    icon: "qrc:/Tessik/Window/Onboarding/images/purpose/chart.png"
                },
                Utils.QuestionnaireOption {
                    key: "family_friends"
                    text: "Family & Friends"
                    icon: "qrc:/Tessik/Window/Onboarding/images/purpose/team.png"
                },
                Utils.QuestionnaireOption {
                    key: "live_streaming"
                    text: "Live Streaming"
                    icon: "qrc:/Tessik/Window/Onboarding/images/generic_cam.png"
                },
                Utils.QuestionnaireOption {
                    key: "content_creation"
                    text: "Content Creation"
                    icon: "qrc:/Tessik/Window/Onboarding/images/purpose/creation.png"
                },
                Utils.QuestionnaireOption {
                    key: "classes_lectures"
                    text: "Classes & Lectures"
                    icon: "qrc:/Tessik/Window/Onboarding/images/purpose/pencil_ruler.png"
                }
            ]
        }
    ]
    property int currentQuestionnaireIndex: 0
    readonly property Utils.Questionnaire currentQuestionnaire: questionnaires[currentQuestionnaireIndex]
    readonly property bool lastQuestion: currentQuestionnaireIndex === questionnaires.length - 1
    property alias submitButton: submit
    property alias textBox: textBox
    property alias backButton: backArrow

    signal completed()

    function answers() {
        const result = {}
        for (let i = 0; i < questionnaires.length; ++i)
            result[questionnaires[i].key] = questionnaires[i].answers()
        return result
    }

    function submitAnswers() {
        App.broadcast("ui", "submit_onboarding_questionnaire", JSON.stringify(answers()))
        completed()
    }

    onCurrentQuestionnaireChanged: textBox.textField.text = currentQuestionnaire.customOption

    Image {
        id: backArrow
        objectName: "backArrow"
        y: 37
        width: 8
        height: 20
        visible: page.currentQuestionnaireIndex > 0
        source: "qrc:/Tessik/Window/Onboarding/images/back_arrow.png"

        Pointable {
            enabled: backArrow.visible
            onClicked: page.currentQuestionnaireIndex -= 1
        }
    }

    Text {
        id: step
        objectName: "step"
        y: 84
        text: (1 + page.currentQuestionnaireIndex) + " / " + (page.questionnaires.length + 1)
        font.pixelSize: 10
        font.weight: 500
        color: "#000000"
    }

    Text {
        id: questionText
        objectName: "question"
        anchors.top: step.bottom
        anchors.topMargin: 15
        width: parent.width
        text: page.currentQuestionnaire.question
        font.pixelSize: 28
        font.weight: 700
        lineHeightMode: Text.FixedHeight
        lineHeight: 36
        wrapMode: Text.WordWrap
        color: "#111115"
    }

    Grid {
        id: grid
        objectName: "optionGrid"
        anchors.top: questionText.bottom
        anchors.topMargin: 25
        anchors.left: parent.left
        anchors.right: parent.right
        columns: page.currentQuestionnaire.columns
        spacing: 10

        Repeater {
            model: page.currentQuestionnaire.options

            RectangleButton {
                id: optionButton

                required property var modelData
                readonly property bool selected: modelData.selected
                readonly property color inkColor: selected ? "#FFFFFF" : "#111115"

                objectName: "option_" + modelData.key
                width: (grid.width - 10 * (grid.columns - 1)) / grid.columns
                height: 52
                radius: 8
                color: selected ? "#111115" : "transparent"
                border.width: selected ? 0 : 1
                border.color: "#C5C5C5"
                onClicked: modelData.selected = !modelData.selected

                Item {
                    id: iconArea
                    width: grid.columns > 2 ? parent.height - 10 : parent.height
                    height: parent.height

                    Image {
                        id: icon
                        anchors.centerIn: parent
                        width: 24
                        height: 24
                        source: optionButton.modelData.icon
                        visible: false
                    }

                    ColorOverlay {
                        anchors.fill: icon
                        source: icon
                        color: optionButton.inkColor
                    }
                }

                Column {
                    anchors.left: iconArea.right
                    anchors.right: parent.right
                    anchors.rightMargin: 7
                    anchors.verticalCenter: parent.verticalCenter

                    Text {
                        width: parent.width
                        text: optionButton.modelData.text
                        font.pixelSize: 12
                        font.weight: 700
                        wrapMode: Text.WordWrap
                        color: optionButton.inkColor
                    }

                    Text {
                        width: parent.width
                        visible: text !== ""
                        text: optionButton.modelData.subtext
                        font.pixelSize: 10
                        font.weight: 700
                        color: optionButton.inkColor
                    }
                }
            }
        }
    }

    TessikTextBox {
        id: textBox
        objectName: "customOption"
        anchors.top: grid.bottom
        anchors.topMargin: 10
        anchors.left: parent.left
        anchors.right: parent.right
        height: 52
        radius: 8
        border.width: 1
        border.color: "#C5C5C5"
        placeholderText: page.currentQuestionnaire.placeholderText
        onTextChanged: page.currentQuestionnaire.customOption = text
    }

    Utils.SubmitButton {
        id: submit
        objectName: "submitButton"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        text: page.lastQuestion ? "Complete" : (page.currentQuestionnaire.selected ? "Next" : "Skip")
        onClicked: {
            if (page.lastQuestion)
                page.submitAnswers()
            else
                page.currentQuestionnaireIndex += 1
        }
    }
}
