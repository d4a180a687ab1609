// Stands in for CameramanFramingSlider until it is written, so that its users load.
import "utils"

AppControlSlider {
}
