// Inside the services-library stand-in: the program's desktop entries, the
// log-in start-up entry ($XDG_CONFIG_HOME/autostart) and the menu entry
// ($XDG_DATA_HOME/applications), both "tessik-studio.desktop", and the icon
// they show (icon_path()). An entry is written whole to a temporary file that
// is then renamed over the old one; a file at that place that lacks our
// marker belongs to someone else and is neither replaced nor removed.
#pragma once

#include <string>

namespace platform::vandrel {

// $XDG_CONFIG_HOME (or $HOME/.config) + "/autostart/tessik-studio.desktop".
std::string autostart_entry_path();
// $XDG_DATA_HOME (or $HOME/.local/share) + "/applications/tessik-studio.desktop".
std::string menu_entry_path();
// $XDG_DATA_HOME (or $HOME/.local/share) + "/icons/hicolor/scalable/apps/tessik-studio.svg":
// the program's icon as the entries name it, written with them (and left in
// place when they go, as either may still name it).
std::string icon_path();
// This process's executable, from /proc/self/exe; empty when unreadable.
std::string own_executable();

// One program path as an Exec value: double-quoted, with '"', '`', '$' and '\'
// escaped inside the quotes, '%' doubled, and then the escapes every string
// value takes ("\\", "\n", "\t", "\r").
std::string exec_value(const std::string& program);

// Writes our entry for `program` at `path` (creating its folder), and our
// icon when it is missing or older; false with the reason in `error` when the
// entry could not be written, or when the file there is not ours. An icon
// that cannot be written leaves the entry without one.
bool write_desktop_entry(const std::string& path, const std::string& program, std::string* error);
// Removes our entry; true when none is left (also when there was none). A file
// that is not ours stays, and false is returned.
bool remove_desktop_entry(const std::string& path, std::string* error);
// Whether `path` holds an entry with our marker key.
bool is_our_entry(const std::string& path);

}  // namespace platform::vandrel
