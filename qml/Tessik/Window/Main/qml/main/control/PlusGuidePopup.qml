// Stands in for PlusGuidePopup until it is written, so that its users load.
import QtQuick.Controls

Popup {
}
