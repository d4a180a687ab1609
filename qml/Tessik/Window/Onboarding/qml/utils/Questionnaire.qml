// Stands in for Questionnaire until it is written, so that its users load.
import QtQuick

Item {
}
