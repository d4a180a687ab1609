// Stands in for TessikLogo until it is written, so that its users load.
import QtQuick

Item {
}
