// Stands in for OnOffToggle until it is written, so that its users load.

BaseSetting {
}
