import QtQuick 2.15
import QtQuick.Layouts
import "Markup.js" as Markup

// One device fact, "label value", or "label n/a" while the value is empty.
// The row is styled text: `value` is plain text and is escaped here, unless
// the owner built it as markup (`valueIsMarkup`) and escaped its parts itself.
Text {
    id: detail

    property string label: ""
    property string value: ""
    property bool valueIsMarkup: false
    property int fontSize: 10

    Layout.preferredWidth: parent ? parent.width : implicitWidth
    text: Markup.escape(label) + (value === "" ? "n/a" : (valueIsMarkup ? value : Markup.escape(value)))
    textFormat: Text.StyledText
    wrapMode: Text.Wrap
    font.pixelSize: fontSize
    color: "#111115"
}
