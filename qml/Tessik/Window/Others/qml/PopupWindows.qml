// Placeholder until the popups are written: the host item they will live in.
import QtQuick

Item {
}
