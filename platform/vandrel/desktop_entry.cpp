#include "platform/vandrel/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/base/mutex.h"
#include "platform/base/user_folder.h"
#include "platform/vandrel/router.h"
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

bool make_folders(const std::string& folder) {
  for (size_t at = 0; (at = folder.find('/', at + 1)) != std::string::npos;) ::mkdir(folder.substr(0, at).c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  struct stat st{};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

struct ProgramOverride {
  platform::Mutex mutex;
  std::string path ABSL_GUARDED_BY(mutex);
};

ProgramOverride& program_override() {
  static auto* o = new ProgramOverride;
  return *o;
}

class ForgetOverride : public Router {
 public:
  void on_reset() override { testing::set_program_path(""); }
};

const bool registered = [] {
  add_router(std::make_shared<ForgetOverride>());
  return true;
}();

std::string entry_text(const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=TessikStudio\n"
         "Comment=Settings and effects of the Tessik camera\n"
         "Exec=" + exec_value(program) + "\n"
         "Terminal=false\n"
         "Categories=AudioVideo;Video;\n" +
         std::string(kMarker) + "\n";
}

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

std::string own_executable() {
  {
    ProgramOverride& o = program_override();
    platform::MutexLock lock(o.mutex);
    if (!o.path.empty()) return o.path;
  }
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof path)) return {};
  return std::string(path, static_cast<size_t>(n));
}

std::string exec_value(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string value;
  for (char c : quoted) {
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

bool is_our_entry(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line == kMarker) return true;
  return false;
}

bool write_desktop_entry(const std::string& path, const std::string& program, std::string* error) {
  if (path.empty() || program.empty()) return fail(error, "no home folder or no program path");
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && !is_our_entry(path))
    return fail(error, "another program's entry is at " + path);
  const std::string folder = folder_of(path);
  if (!make_folders(folder)) return fail(error, "cannot create " + folder + ": " + std::strerror(errno));
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(error, "cannot create a file in " + folder + ": " + std::strerror(errno));
  const std::string text = entry_text(program);
  bool ok = ::fchmod(fd, 0644) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<size_t>(w);
  }
  ok = ok && ::fsync(fd) == 0;
  const int saved = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(ok ? errno : saved);
    ::unlink(temp.c_str());
    return fail(error, "cannot write " + path + ": " + reason);
  }
  return true;
}

bool remove_desktop_entry(const std::string& path, std::string* error) {
  struct stat st{};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return true;
  if (!is_our_entry(path)) return fail(error, "another program's entry is at " + path);
  if (::unlink(path.c_str()) != 0) return fail(error, "cannot remove " + path + ": " + std::strerror(errno));
  return true;
}

}  // namespace platform::vandrel

namespace platform::vandrel::testing {

void set_program_path(const std::string& path) {
  ProgramOverride& o = program_override();
  platform::MutexLock lock(o.mutex);
  o.path = path;
}

}  // namespace platform::vandrel::testing
