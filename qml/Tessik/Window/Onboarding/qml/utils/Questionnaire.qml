import QtQuick 2.15

// One question of the questionnaire with its answers.
Item {
    id: question

    property string key: ""
    property string question: ""
    property string placeholderText: "Tell us more"
    property bool randomize: true
    property int columns: 2
    property list<QuestionnaireOption> options
    property string customOption: ""
    readonly property bool selected: {
        if (customOption !== "")
            return true
        for (let i = 0; i < options.length; ++i) {
            if (options[i].selected)
                return true
        }
        return false
    }
    // A number in [0, 1); replaceable so that the order can be checked.
    property var random: Math.random

    // Fisher-Yates from the end, once, as the question is created.
    function shuffle() {
        const shuffled = []
        for (let i = 0; i < options.length; ++i)
            shuffled.push(options[i])
        const n = shuffled.length
        for (let i = 0; i < n; ++i) {
            const idx = n - 1 - i
            const r = Math.floor(random() * (n - i))
            const held = shuffled[idx]
            shuffled[idx] = shuffled[r]
            shuffled[r] = held
        }
        options = shuffled
    }

    // The keys of the selected answers in their shown order, then the typed text.
    function answers() {
        const out = []
        for (let i = 0; i < options.length; ++i) {
            if (options[i].selected)
                out.push(options[i].key)
        }
        if (customOption !== "")
            out.push(customOption)
        return out
    }

    Component.onCompleted: {
        if (randomize)
            shuffle()
    }
}
