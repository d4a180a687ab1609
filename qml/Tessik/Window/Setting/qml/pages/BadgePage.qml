// Stands in for BadgePage until it is written, so that its users load.

BasePage {
}
