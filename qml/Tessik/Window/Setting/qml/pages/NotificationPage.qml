// Stands in for NotificationPage until it is written, so that its users load.

BasePage {
}
