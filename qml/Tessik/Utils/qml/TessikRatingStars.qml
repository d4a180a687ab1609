// Stands in for TessikRatingStars until it is written, so that its users load.
import QtQuick

Item {
}
