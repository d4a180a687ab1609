// Stands in for GuidePopup until it is written, so that its users load.
import QtQuick.Controls

Popup {
}
