// Stands in for CircularButton until it is written, so that its users load.

RectangleButton {
}
