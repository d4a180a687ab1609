import QtQuick 2.15
import Tessik.Utils 0.1 as Utils

// The program's warning strip, under the name the settings pages use.
Utils.WarningBanner {
}
