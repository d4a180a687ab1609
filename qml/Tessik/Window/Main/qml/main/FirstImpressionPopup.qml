// Stands in for FirstImpressionPopup until it is written, so that its users load.
import QtQuick.Controls

Popup {
}
