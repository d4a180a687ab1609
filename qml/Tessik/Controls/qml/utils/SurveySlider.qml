// Stands in for SurveySlider until it is written, so that its users load.
import QtQuick

Rectangle {
}
