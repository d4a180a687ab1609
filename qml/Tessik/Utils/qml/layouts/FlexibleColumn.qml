// Stands in for FlexibleColumn until it is written, so that its users load.
import QtQuick

Item {
}
