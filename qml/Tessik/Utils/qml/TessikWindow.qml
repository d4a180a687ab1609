// Stands in for TessikWindow until it is written, so that its users load.

DrageableWindow {
}
