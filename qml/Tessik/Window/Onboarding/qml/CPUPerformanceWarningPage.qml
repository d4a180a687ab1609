// Stands in for CPUPerformanceWarningPage until it is written, so that its users load.
import QtQuick

Item {
}
