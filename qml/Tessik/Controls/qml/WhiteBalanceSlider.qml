// Stands in for WhiteBalanceSlider until it is written, so that its users load.
import "utils"

ControlSlider {
}
