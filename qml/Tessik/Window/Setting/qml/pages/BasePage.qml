import QtQuick 2.15

// What the settings window knows of each page: which it is, its tab label
// and its tab icon.
Item {
    property int pageId: 0
    property string name: ""
    property string icon: ""
}
