// Stands in for UpdatesPage until it is written, so that its users load.

BasePage {
}
