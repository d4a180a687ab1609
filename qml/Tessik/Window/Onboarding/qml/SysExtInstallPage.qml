// Stands in for SysExtInstallPage until it is written, so that its users load.
import QtQuick

Item {
}
