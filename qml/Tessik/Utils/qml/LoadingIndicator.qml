// Stands in for LoadingIndicator until it is written, so that its users load.
import QtQuick.Shapes

Shape {
}
