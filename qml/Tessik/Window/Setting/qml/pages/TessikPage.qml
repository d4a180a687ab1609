// Stands in for TessikPage until it is written, so that its users load.

BasePage {
}
