// Stands in for FlexibleRow until it is written, so that its users load.
import QtQuick

Item {
}
