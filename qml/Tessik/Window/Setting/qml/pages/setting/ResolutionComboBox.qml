// Stands in for ResolutionComboBox until it is written, so that its users load.

BaseSetting {
}
