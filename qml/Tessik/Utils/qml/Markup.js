.pragma library
// Outside text placed into styled or rich text shows as written and never as
// markup, also inside an attribute value in either kind of quotes. Every page
// that puts bus values into markup escapes them with this one function: the
// window modules that build markup each list this file among their resources
// (not a part of Tessik.Utils itself, whose qmldir lists only components).

function escape(plain) {
    return String(plain).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
        .replace(/"/g, "&quot;").replace(/'/g, "&#39;")
}
