// Stands in for VectorImage until it is written, so that its users load.
import QtQuick

Image {
}
