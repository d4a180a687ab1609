// The guide to approving the camera's system extension belongs to the macOS
// build; this build never shows it, and the page is empty so that its users load.
import QtQuick

Item {
}
