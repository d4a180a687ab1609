// Stands in for DisconnectPopup until it is written, so that its users load.
import QtQuick.Controls

Popup {
}
