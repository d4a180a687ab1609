// Stands in for VCamInstallPage until it is written, so that its users load.
import QtQuick

Item {
}
