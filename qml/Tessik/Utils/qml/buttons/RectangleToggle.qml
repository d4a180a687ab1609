// Stands in for RectangleToggle until it is written, so that its users load.

RectangleButton {
}
