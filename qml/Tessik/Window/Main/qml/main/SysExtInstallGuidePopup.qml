// Stands in for SysExtInstallGuidePopup until it is written, so that its users load.
import Tessik.Utils 0.1

DrageableWindow {
}
