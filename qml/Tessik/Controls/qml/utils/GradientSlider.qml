// Stands in for GradientSlider until it is written, so that its users load.
import QtQuick.Controls

Slider {
}
