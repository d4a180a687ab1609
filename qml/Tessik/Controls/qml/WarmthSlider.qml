// Stands in for WarmthSlider until it is written, so that its users load.
import "utils"

ControlSlider {
}
