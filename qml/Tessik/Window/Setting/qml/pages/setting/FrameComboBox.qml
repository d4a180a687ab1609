// Stands in for FrameComboBox until it is written, so that its users load.

BaseSetting {
}
