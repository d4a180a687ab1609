// The stand-in's answers to what the user asks of the services library from
// the tray and the help page, each in its simplest local form:
//  - "ui.compress_tessik_folder" (the tray's "Save Tessik Folder to Desktop"):
//    the per-user folder packed as Tessik-<date>-<time>.tar.gz on the
//    desktop (the XDG desktop folder), packed on a thread of its own, then
//    the popup "log_saved_to_desktop", or "error_saving_log_to_desktop" when
//    it could not be written;
//  - "ui.show_social_media_url" (the tray's "Follow us for gifts"): the maker's
//    social-media page (the setting TESSIK_SOCIAL_MEDIA_URL) opened with the
//    desktop's opener, xdg-open as found on PATH and started without a shell;
//    with none, or when it fails, the page is logged and the program is told
//    ("ui.link_not_opened" with the page), which shows it to the user;
//  - "ui.show_referral_rq" (the tray's "Gift $25 off to friends!"): answered
//    with "ui.show_referral", which opens the referral window;
//  - "ui.submit_rich_media_feedback" (the help page's request): kept as a JSON
//    file in the per-user folder's help_requests/ and answered with
//    "ui.rich_media_feedback_result", "" when it was kept, else the reason.
//    The preview picture it may ask for is noted, not taken: this stand-in
//    has no support service to send it to.
// Only the program's own events ("qt_app") are answered.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/files.h"
#include "platform/base/mutex.h"
#include "platform/base/user_folder.h"
#include "platform/vandrel/folder_archive.h"
#include "platform/vandrel/service_list.h"

extern char** environ;

namespace platform::vandrel {
namespace {

// A log or a crash report far larger than this is no help to anyone.
constexpr int64_t kMaxPackedFileBytes = int64_t{64} << 20;

void show_popup(Host& host, const char* id) {
  host.queue_event("ui", "show_popup", text_of(Json(id)));
}

// Local time as "20261217-043512".
std::string stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// The desktop folder of the XDG user folders: $XDG_DESKTOP_DIR, else the
// XDG_DESKTOP_DIR line of user-dirs.dirs ("$HOME/..." or an absolute path),
// else <home>/Desktop.
std::string desktop_folder() {
  const std::string home = platform::base::UserHome();
  if (const char* set = std::getenv("XDG_DESKTOP_DIR"); set && set[0] == '/') return set;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string dirs =
      (config && config[0] == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  if (const absl::StatusOr<std::string> text = platform::base::ReadRegularFile(dirs, 64 * 1024); text.ok()) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      const std::string key = "XDG_DESKTOP_DIR=\"";
      if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
      std::string value = line.substr(key.size(), line.size() - key.size() - 1);
      if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
      if (!value.empty() && value[0] == '/' && value.find("$") == std::string::npos) return value;
    }
  }
  return home.empty() ? std::string() : home + "/Desktop";
}

// The first name of `folder` + "/" + base + n + suffix that nothing uses.
// Any answer but "no such file" (no access, a loop of links, a name too
// long) ends the search, as does a desktop that has every name it tries.
absl::StatusOr<std::string> free_name(const std::string& folder, const std::string& base, const std::string& suffix) {
  constexpr int kMaxTries = 1000;
  for (int n = 0; n < kMaxTries; ++n) {
    const std::string path = folder + "/" + base + (n == 0 ? std::string() : "-" + std::to_string(n)) + suffix;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) continue;
    if (errno == ENOENT) return path;
    return platform::base::ErrnoStatus(errno, "look for a free name at", path);
  }
  return absl::ResourceExhaustedError("no free name for " + base + suffix + " in " + folder);
}

void save_folder_to_desktop(Host& host) {
  const std::string folder = platform::base::UserFolder();
  const std::string desktop = desktop_folder();
  absl::Status status = absl::OkStatus();
  absl::StatusOr<std::string> saved = std::string();
  if (folder.empty() || desktop.empty()) {
    status = absl::FailedPreconditionError("no home folder");
  } else if (status = platform::base::MakeFolders(desktop); status.ok()) {
    saved = free_name(desktop, "Tessik-" + stamp(), ".tar.gz");
    status = saved.status();
  }
  if (status.ok()) {
    // Packed straight into the file: the folder may hold far more than is
    // wise to keep in memory.
    status = platform::base::ReplaceFileWith(*saved, 0600, [&](int fd, const std::string& temp) -> absl::Status {
      absl::StatusOr<std::vector<std::string>> left_out = PackFolder(folder, "Tessik", kMaxPackedFileBytes, fd, temp);
      if (!left_out.ok()) return left_out.status();
      for (const std::string& left : *left_out) log(1, "not saved to the desktop: " + left);
      return absl::OkStatus();
    });
  }
  if (!status.ok()) {
    log(2, "cannot save the Tessik folder to the desktop: " + std::string(status.message()));
    show_popup(host, "error_saving_log_to_desktop");
    return;
  }
  log(0, "the Tessik folder is saved as " + *saved);
  show_popup(host, "log_saved_to_desktop");
}

// Saves the folder on a thread of its own, one save at a time: packing takes
// long, and the thread that hands the request over serves every other event
// and request of the program.
class FolderSaver {
 public:
  explicit FolderSaver(Host& host) : host_(host) {}

  void start() {
    platform::MutexLock lock(mutex_);
    if (busy_) {
      log(1, "the Tessik folder is already being saved to the desktop");
      return;
    }
    if (worker_.joinable()) worker_.join();
    busy_ = true;
    worker_ = std::thread([this] {
      save_folder_to_desktop(host_);
      platform::MutexLock done(mutex_);
      busy_ = false;
    });
  }
  // Waits for a save under way (a test's reset: its answer belongs to the
  // test that asked).
  void wait() {
    std::thread finishing;
    {
      platform::MutexLock lock(mutex_);
      finishing = std::move(worker_);
    }
    if (finishing.joinable()) finishing.join();
  }

 private:
  Host& host_;
  platform::Mutex mutex_;
  bool busy_ ABSL_GUARDED_BY(mutex_) = false;
  std::thread worker_ ABSL_GUARDED_BY(mutex_);
};

// An executable regular file named `program` in a folder of $PATH (an empty
// entry, which would mean the current folder, is not searched); "" when none.
std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = folder + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// The desktop's opener with the link as its one argument, no shell between.
// It gets none of the program's files (a browser it starts may outlive the
// program, and must not hold its lock), reads nothing, and writes to the
// program's output. It is waited for on a thread of its own, so it leaves no
// zombie and the bus never waits.
void open_link(Host& host, const std::string& url, const char* what) {
  const auto not_opened = [host = &host, url] {
    host->queue_event("ui", "link_not_opened", text_of(Json(url)));
  };
  const std::string opener = find_on_path("xdg-open");
  if (opener.empty()) {
    log(0, std::string("no desktop opener (xdg-open) on PATH to open ") + what + ": " + url);
    not_opened();
    return;
  }
  std::string arg0 = "xdg-open", arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  posix_spawn_file_actions_t files;
  ::posix_spawn_file_actions_init(&files);
  ::posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, opener.c_str(), &files, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&files);
  if (error != 0) {
    log(2, "cannot start " + opener + ": " + std::strerror(error));
    not_opened();
    return;
  }
  log(0, std::string("opening ") + what + " with " + opener);
  std::thread([pid, opener, not_opened] {
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // No browser, or one that would not run: the opener says so by its end.
    if (waited == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      log(2, opener + (WIFEXITED(status) ? " failed with code " + std::to_string(WEXITSTATUS(status))
                                         : std::string(" ended by a signal")));
      not_opened();
    }
  }).detach();
}

std::atomic<int> request_number{0};

void keep_help_request(Host& host, const Json& request) {
  const auto text = request.is_object() ? request.find("text") : request.end();
  std::string error;
  if (!request.is_object() || text == request.end() || !text->is_string()) {
    error = "the help request carries no text";
  } else {
    const std::string folder = platform::base::UserFolder();
    const auto attach = request.find("attach_preview");
    const auto source = request.find("source");
    const Json kept{{"text", *text},
                    {"attach_preview", attach != request.end() && attach->is_boolean() && attach->get<bool>()},
                    {"source", source != request.end() && source->is_string() ? *source : Json("")},
                    {"received", stamp()}};
    absl::Status status = folder.empty() ? absl::FailedPreconditionError("no home folder")
                                         : platform::base::MakeFolders(folder + "/help_requests");
    std::string name;
    if (status.ok()) {
      name = "request-" + stamp() + "-" + std::to_string(++request_number) + ".json";
      status = platform::base::ReplaceFile(folder + "/help_requests/" + name, text_of(kept) + "\n", 0600);
    }
    if (status.ok()) {
      log(0, "help request kept as help_requests/" + name);
    } else {
      error = "the help request could not be kept: " + std::string(status.message());
    }
  }
  if (!error.empty()) log(2, error);
  host.queue_event("ui", "rich_media_feedback_result", text_of(Json(error)));
}

class UserRequests : public Router {
 public:
  using Router::Router;

  void on_reset() override { saver_.wait(); }

  void on_publish(const Event& event) override {
    if (event.source != "qt_app" || event.topic != "ui") return;
    if (event.event == "compress_tessik_folder") {
      saver_.start();
    } else if (event.event == "show_social_media_url") {
      open_link(host(), TESSIK_SOCIAL_MEDIA_URL, "the maker's social-media page");
    } else if (event.event == "show_referral_rq") {
      host().queue_event("ui", "show_referral", "null");
    } else if (event.event == "submit_rich_media_feedback") {
      keep_help_request(host(), parse_or_null(event.data));
    }
  }

 private:
  FolderSaver saver_{host()};
};

}  // namespace

std::shared_ptr<Router> make_user_requests(Host& host) {
  return std::make_shared<UserRequests>(host);
}

}  // namespace platform::vandrel
