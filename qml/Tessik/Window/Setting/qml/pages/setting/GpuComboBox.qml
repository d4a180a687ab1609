// Stands in for GpuComboBox until it is written, so that its users load.

BaseSetting {
}
