// Stands in for PermissionPage until it is written, so that its users load.
import QtQuick

Item {
}
