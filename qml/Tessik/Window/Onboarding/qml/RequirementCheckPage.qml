// Stands in for RequirementCheckPage until it is written, so that its users load.
import QtQuick

Item {
}
