import QtQuick 2.15
import Tessik 0.1

// The logo lettering followed by the program's version.
Item {
    implicitHeight: logo.height
    implicitWidth: version.x + version.width

    Image {
        id: logo
        width: 45
        height: 7
        source: "qrc:/Tessik/Utils/images/tessik.png"
    }

    Text {
        id: version
        anchors.left: logo.right
        anchors.leftMargin: 6
        anchors.verticalCenter: logo.verticalCenter
        text: "v" + App.getSemVer()
        font.pixelSize: 9
        color: "#111115"
    }
}
