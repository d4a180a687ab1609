// Stands in for PermissionCheckbox until it is written, so that its users load.
import QtQuick

Item {
}
