import QtQuick 2.15
import QtTest 1.2
import Tessik.Testing 0.1
import Tessik.Utils 0.1

// The countdown, on ticks shortened for the test.
Item {
    id: root
    width: 400
    height: 300

    TestCase {
        id: testCase
        name: "WaitTimer"

        Component { id: waitTimer; WaitTimer { interval: 10 } }

        function initTestCase() {
            Harness.takeWarnings()
        }

        function cleanup() {
            compare(Harness.takeWarnings(), [])
        }

        function counting(timer) {
            var seen = []
            timer.remainingTimeChanged.connect(function () { seen.push(timer.remainingTime) })
            return seen
        }

        function test_counts_down_to_zero_and_stops() {
            var timer = createTemporaryObject(waitTimer, root)
            var seen = counting(timer)
            timer.startTimer(3)
            verify(timer.running)
            tryCompare(timer, "running", false, 5000)
            compare(seen, [3, 2, 1, 0])
            compare(timer.remainingTime, 0)
        }

        function test_start_values_that_do_not_count_data() {
            return [
                { tag: "0 stops a running countdown", running: true, given: 0, remaining: 0 },
                { tag: "0 on a stopped timer", running: false, given: 0, remaining: 0 },
                { tag: "-1 never starts", running: false, given: -1, remaining: -1 },
            ]
        }
        function test_start_values_that_do_not_count(data) {
            var timer = createTemporaryObject(waitTimer, root, { interval: 60000 })
            if (data.running)
                timer.startTimer(5)
            timer.startTimer(data.given)
            compare(timer.running, false)
            compare(timer.remainingTime, data.remaining)
        }

        function test_restart_while_running_keeps_counting_from_the_new_value() {
            var timer = createTemporaryObject(waitTimer, root)
            var seen = counting(timer)
            timer.startTimer(50)
            timer.startTimer(2)
            tryCompare(timer, "running", false, 5000)
            compare(seen, [50, 2, 1, 0])
        }
    }
}
