import QtQuick 2.15

// One answer of a question; any number of them may be selected.
Item {
    property string key: ""
    property string text: ""
    property string subtext: ""
    property string icon: ""
    property bool selected: false
}
