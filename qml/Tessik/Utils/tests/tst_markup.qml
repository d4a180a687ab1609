import QtQuick 2.15
import QtTest 1.2
import "../qml/Markup.js" as Markup

// Outside text through the escape every page uses before it builds markup,
// for element text and for attribute values in either kind of quotes.
Item {
    id: root
    width: 400
    height: 300

    TestCase {
        name: "Markup"

        function test_escape_data() {
            return [
                { tag: "plain", plain: "Intel Core i7", escaped: "Intel Core i7" },
                { tag: "ampersand", plain: "R&D", escaped: "R&amp;D" },
                { tag: "tags", plain: "<b>x</b>", escaped: "&lt;b&gt;x&lt;/b&gt;" },
                { tag: "double quote", plain: "a\"b", escaped: "a&quot;b" },
                { tag: "single quote", plain: "a'b", escaped: "a&#39;b" },
                { tag: "an entity stays text", plain: "&lt;", escaped: "&amp;lt;" },
                { tag: "all at once", plain: "<a href='x' title=\"y\">&</a>",
                  escaped: "&lt;a href=&#39;x&#39; title=&quot;y&quot;&gt;&amp;&lt;/a&gt;" },
                { tag: "non-ASCII", plain: "Café ’ü’", escaped: "Café ’ü’" },
                { tag: "a number", plain: 42, escaped: "42" },
                { tag: "empty", plain: "", escaped: "" },
            ]
        }

        function test_escape(data) {
            compare(Markup.escape(data.plain), data.escaped)
        }
    }
}
