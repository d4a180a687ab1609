import QtQuick 2.15

// A countdown in whole seconds; owners show `remainingTime` themselves.
Timer {
    id: timer

    property int remainingTime: 0

    // A running timer keeps its tick phase; 0 or less never starts one.
    function startTimer(givenTime) {
        remainingTime = givenTime
        if (givenTime > 0 && !running)
            start()
    }

    interval: 1000
    repeat: true

    onTriggered: {
        if (remainingTime <= 0)
            stop()
        else
            remainingTime -= 1
    }
    onRemainingTimeChanged: {
        if (remainingTime === 0)
            stop()
    }
}
