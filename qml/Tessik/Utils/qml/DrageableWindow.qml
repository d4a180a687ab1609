// Stands in for DrageableWindow until it is written, so that its users load.

BorderlessWindow {
}
