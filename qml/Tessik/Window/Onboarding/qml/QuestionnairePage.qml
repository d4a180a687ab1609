// Stands in for QuestionnairePage until it is written, so that its users load.
import QtQuick

Item {
}
