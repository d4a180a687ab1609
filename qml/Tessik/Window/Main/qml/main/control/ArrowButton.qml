import QtQuick 2.15
import Tessik.System 0.1

// One of the four pan/tilt steps inside the crop frame.
Image {
    width: 16
    height: 16
    source: "qrc:/Tessik/Window/Main/images/arrow_up.png"
    enabled: RawController.resolution !== "3840 x 2160"
}
