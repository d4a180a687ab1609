// Stands in for AdvancedPage until it is written, so that its users load.

BasePage {
}
