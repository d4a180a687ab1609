// Stands in for ToggleButton until it is written, so that its users load.

RectangleToggle {
}
