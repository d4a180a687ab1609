// Stands in for AppControlSlider until it is written, so that its users load.

ControlSlider {
}
