// Stands in for BasePage until it is written, so that its users load.
import QtQuick

Item {
}
