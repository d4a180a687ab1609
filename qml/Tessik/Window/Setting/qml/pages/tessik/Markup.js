.pragma library
// Outside text placed into styled text shows as written and never as markup.

function escape(plain) {
    return String(plain).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
}
