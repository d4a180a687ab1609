// Stands in for GeneralPage until it is written, so that its users load.

BasePage {
}
