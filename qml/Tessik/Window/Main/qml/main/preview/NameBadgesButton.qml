// Stands in for NameBadgesButton until it is written, so that its users load.
import QtQuick

Item {
}
