// Stands in for BorderlessWindow until it is written, so that its users load.
import QtQuick.Controls

ApplicationWindow {
}
