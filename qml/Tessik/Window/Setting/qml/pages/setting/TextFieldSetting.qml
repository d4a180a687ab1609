// Stands in for TextFieldSetting until it is written, so that its users load.

BaseSetting {
}
