// Stands in for IconButton until it is written, so that its users load.

RectangleButton {
}
