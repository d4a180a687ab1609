pragma ComponentBehavior: Bound
import QtQuick 2.15
import Tessik.Utils 0.1

// A row of stars; a press on star i rates i, so a rating never goes back to 0.
Item {
    id: rating

    property int stars: 0
    property int maxStars: 5
    property int starsSpacing: 7
    property int starsSize: 28
    property string colorSelected: "#111115"

    implicitHeight: starsSize
    implicitWidth: maxStars * starsSize + starsSpacing * (maxStars - 1)

    Row {
        spacing: rating.starsSpacing

        Repeater {
            model: rating.maxStars

            delegate: ColoredImage {
                id: star

                required property int index
                readonly property bool selected: index + 1 <= rating.stars

                objectName: "star" + (index + 1)
                width: rating.starsSize
                height: rating.starsSize
                source: "qrc:/Tessik/Utils/images/" + (selected ? "star.png" : "star_line.png")
                color: selected ? rating.colorSelected : "#7B7B83"

                MouseArea {
                    anchors.fill: parent
                    onPressed: rating.stars = star.index + 1
                }
            }
        }
    }
}
