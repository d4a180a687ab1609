// Stands in for GeneralButton until it is written, so that its users load.
import "buttons"

RectangleButton {
}
