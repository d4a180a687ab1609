// Stands in for QuestionnaireOption until it is written, so that its users load.
import QtQuick

Item {
}
