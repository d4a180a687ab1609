/*
 * Writes and removes the program's desktop entries and puts its icon in place. Paths come from the
 * base-directory variables or the home folder; an empty one means there is no such place, which
 * fails a write and leaves a removal nothing to do. Before replacing or removing a file, the code
 * looks for its own marker in it, so another program's file of the same name stays. A write makes
 * the folder, places the icon, then writes the entry that names it; without an icon the entry is
 * still written, just lacking that line.
 */
#include "platform/vandrel/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/base/files.h"
#include "platform/base/mutex.h"
#include "platform/base/user_folder.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace platform::vandrel {
namespace {

const char kFileName[] = "tessik-studio.desktop";
// Only entries carrying this line are ours to replace or remove.
const char kMarker[] = "X-Tessik-Studio-Entry=true";

std::string base_folder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative value is to be ignored, as the base-directory rules say.
  if (value && value[0] == '/') return value;
  const std::string home = platform::base::UserHome();
  return home.empty() ? std::string() : home + fallback;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

struct ProgramOverride {
  platform::Mutex mutex;
  std::string path ABSL_GUARDED_BY(mutex);
};

ProgramOverride& program_override() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static auto* o = new ProgramOverride;
  return *o;
}

// The escapes every string value of an entry takes.
std::string string_value(const std::string& text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value.push_back(c);
    }
  }
  return value;
}

// The program's icon, drawn as its window icon is: a dark rounded square
// holding a camera lens. The comment marks the file as ours.
const char kIconMarker[] = "<!-- X-Tessik-Studio-Icon -->";
std::string icon_text() {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n") +
         kIconMarker +
         "\n"
         "  <defs>\n"
         "    <radialGradient id=\"glass\" cx=\"102\" cy=\"102\" r=\"87\" gradientUnits=\"userSpaceOnUse\">\n"
         "      <stop offset=\"0\" stop-color=\"#6A8FD0\"/>\n"
         "      <stop offset=\"1\" stop-color=\"#0B0B20\"/>\n"
         "    </radialGradient>\n"
         "  </defs>\n"
         "  <rect width=\"256\" height=\"256\" rx=\"51.2\" fill=\"#111115\"/>\n"
         "  <circle cx=\"128\" cy=\"128\" r=\"87\" fill=\"#56565C\"/>\n"
         "  <circle cx=\"128\" cy=\"128\" r=\"62.7\" fill=\"url(#glass)\"/>\n"
         "  <circle cx=\"106.2\" cy=\"106.2\" r=\"13.9\" fill=\"#FFFFFF\" fill-opacity=\"0.59\"/>\n"
         "</svg>\n";
}

bool is_our_icon(const std::string& path) {
  const absl::StatusOr<std::string> text = platform::base::ReadRegularFile(path, 64 * 1024);
  return text.ok() && text->find(kIconMarker) != std::string::npos;
}

// Our icon in place at icon_path(); false when it is not (no home, a file of
// someone else's there, or a write that failed).
bool place_icon() {
  const std::string path = icon_path();
  if (path.empty()) return false;
  const absl::StatusOr<std::string> text = platform::base::ReadRegularFile(path, 64 * 1024);
  // Already the same text, so nothing is written.
  if (text.ok() && *text == icon_text()) return true;
  struct stat st{};
  // lstat looks at a symbolic link itself, so even one that leads nowhere counts as a file in the
  // way. Just an icon with our marker may be replaced.
  if (::lstat(path.c_str(), &st) == 0 && !is_our_icon(path)) return false;
  return platform::base::MakeFolders(folder_of(path)).ok() &&
         platform::base::ReplaceFile(path, icon_text(), 0644).ok();
}

// The marker needs a line of its own, because is_our_entry() compares whole lines; without it the
// entry could be neither replaced nor removed later.
std::string entry_text(const std::string& program, const std::string& icon) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=TessikStudio\n"
         "Comment=Settings and effects of the Tessik camera\n"
         "Exec=" + exec_value(program) + "\n" +
         (icon.empty() ? std::string() : "Icon=" + string_value(icon) + "\n") +
         "Terminal=false\n"
         "Categories=AudioVideo;Video;\n" +
         std::string(kMarker) + "\n";
}

// Returns false so that callers can report and leave in one statement; error may be null.
bool fail(std::string* error, const std::string& what) {
  if (error) *error = what;
  return false;
}

}  // namespace

std::string autostart_entry_path() {
  const std::string base = base_folder("XDG_CONFIG_HOME", "/.config");
  return base.empty() ? std::string() : base + "/autostart/" + kFileName;
}

std::string menu_entry_path() {
  const std::string base = base_folder("XDG_DATA_HOME", "/.local/share");
  return base.empty() ? std::string() : base + "/applications/" + kFileName;
}

std::string icon_path() {
  const std::string base = base_folder("XDG_DATA_HOME", "/.local/share");
  return base.empty() ? std::string() : base + "/icons/hicolor/scalable/apps/tessik-studio.svg";
}

std::string own_executable() {
  {
    ProgramOverride& o = program_override();
    platform::MutexLock lock(o.mutex);
    if (!o.path.empty()) return o.path;
  }
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts a long path without saying so and adds no closing zero. A full buffer may
  // therefore hold a shortened path and counts as a failure; the empty result is then refused by
  // write_desktop_entry().
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof path)) return {};
  return std::string(path, static_cast<size_t>(n));
}

std::string exec_value(const std::string& program) {
  // Two layers, in this order: the quoting of Exec, then the escapes of any string value. a$b
  // first becomes "a\$b" and then "a\\$b", and a single backslash ends up as four. A percent sign
  // is doubled because it would otherwise begin a field code.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return string_value(quoted);
}

bool is_our_entry(const std::string& path) {
  // An entry is a few hundred bytes; what is not a regular file is not ours.
  const absl::StatusOr<std::string> text = platform::base::ReadRegularFile(path, 64 * 1024);
  if (!text.ok()) return false;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line))
    if (line == kMarker) return true;
  return false;
}

bool write_desktop_entry(const std::string& path, const std::string& program, std::string* error) {
  if (path.empty() || program.empty()) return fail(error, "no home folder or no program path");
  struct stat st{};
  // Nothing at the path, or an entry of ours, may be written over. The check comes before the
  // folder and the icon are made, so a refusal leaves no files behind.
  if (::lstat(path.c_str(), &st) == 0 && !is_our_entry(path))
    return fail(error, "another program's entry is at " + path);
  const std::string folder = folder_of(path);
  if (absl::Status made = platform::base::MakeFolders(folder); !made.ok()) {
    return fail(error, std::string(made.message()));
  }
  // By its full path, which every desktop finds without an icon-theme cache.
  const std::string icon = place_icon() ? icon_path() : std::string();
  if (absl::Status written = platform::base::ReplaceFile(path, entry_text(program, icon), 0644); !written.ok()) {
    return fail(error, std::string(written.message()));
  }
  return true;
}

bool remove_desktop_entry(const std::string& path, std::string* error) {
  struct stat st{};
  // Nothing there counts as removed, so a second call succeeds too.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return true;
  if (!is_our_entry(path)) return fail(error, "another program's entry is at " + path);
  if (::unlink(path.c_str()) != 0) return fail(error, "cannot remove " + path + ": " + std::strerror(errno));
  return true;
}

}  // namespace platform::vandrel

namespace platform::vandrel::testing {

// An empty path ends the override, and own_executable() asks the system again.
void set_program_path(const std::string& path) {
  ProgramOverride& o = program_override();
  platform::MutexLock lock(o.mutex);
  o.path = path;
}

}  // namespace platform::vandrel::testing
