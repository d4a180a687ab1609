// Stands in for FeedbackPage until it is written, so that its users load.

BasePage {
}
