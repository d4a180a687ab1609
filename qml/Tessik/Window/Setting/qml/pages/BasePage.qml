import QtQuick 2.15

// One page of the settings window: what its tab shows and which page it is.
Item {
    property int pageId: 0
    property string name: ""
    property string icon: ""
}
