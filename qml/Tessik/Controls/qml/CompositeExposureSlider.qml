// Stands in for CompositeExposureSlider until it is written, so that its users load.
import "utils"

ControlSlider {
}
