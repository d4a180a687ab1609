import QtQuick 2.15

// A picture rasterised at the size it is shown (times `detail`), so vector
// pictures stay sharp.
Image {
    property real detail: 1

    sourceSize.width: width * detail
    sourceSize.height: height * detail
}
