// Stands in for OnboardingPage until it is written, so that its users load.
import QtQuick

Item {
}
