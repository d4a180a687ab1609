// Stands in for WaitTimer until it is written, so that its users load.
import QtQuick

Timer {
}
