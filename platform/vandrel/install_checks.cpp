// The first-run checks of the services-library stand-in. "ui.install_check"
// runs them all; "ui.check_cfg_dir_perm" and "ui.check_connectivity" one each:
// - the per-user folder, created if missing and kept private (0700):
//   "ui.dir_perm_result" with "" or the reason it failed;
// - connectivity: a TCP connection to the service host (the setting
//   TESSIK_SERVICE_HOST, "host:port"), given 3 s, on a thread of its own so the
//   bus never waits: "ui.connectivity_result" 1 or 0; with no host set,
//   "ui.skip_connectivity_test" and then 1;
// - the menu entry, written like the start-up entry: "ui.shortcut_created" 1 or 0.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/user_folder.h"
#include "platform/vandrel/desktop_entry.h"
#include "platform/vandrel/service_list.h"

namespace platform::vandrel {
namespace {

constexpr int kConnectTimeoutMs = 3000;

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  return out + "\"";
}

// "" when the folder exists, is a folder of ours and is private now.
std::string prepare_user_folder() {
  const std::string folder = platform::base::UserFolder();
  if (folder.empty()) return "no home folder";
  const std::string parent = folder.substr(0, folder.rfind('/'));
  ::mkdir(parent.c_str(), 0700);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string("cannot create ") + folder + ": " + std::strerror(errno);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return folder + " is not a folder: " + std::strerror(errno);
  struct stat st{};
  std::string error;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) error = folder + " belongs to another user";
  else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) error = std::string("cannot make ") + folder + " private: " + std::strerror(errno);
  ::close(fd);
  return error;
}

// One TCP connection within the time limit, to any address of the host.
bool reachable(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      ok = ::poll(&p, 1, kConnectTimeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
           error == 0;
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return ok;
}

void check_connectivity(Host& host) {
  const char* setting = std::getenv("TESSIK_SERVICE_HOST");
  const std::string target = setting ? setting : "";
  const size_t colon = target.rfind(':');
  if (target.empty() || colon == std::string::npos || colon == 0 || colon + 1 == target.size()) {
    if (!target.empty()) log(1, "TESSIK_SERVICE_HOST is not host:port; the connectivity test is skipped");
    host.queue_event("ui", "skip_connectivity_test", "null");
    host.queue_event("ui", "connectivity_result", "1");
    return;
  }
  std::thread([host = &host, name = target.substr(0, colon), port = target.substr(colon + 1)] {
    host->queue_event("ui", "connectivity_result", reachable(name, port) ? "1" : "0");
  }).detach();
}

void check_user_folder(Host& host) {
  const std::string error = prepare_user_folder();
  if (!error.empty()) log(2, "per-user folder: " + error);
  host.queue_event("ui", "dir_perm_result", quoted(error));
}

void create_shortcut(Host& host) {
  std::string error;
  const bool ok = write_desktop_entry(menu_entry_path(), own_executable(), &error);
  if (!ok) log(2, "menu entry: " + error);
  host.queue_event("ui", "shortcut_created", ok ? "1" : "0");
}

class InstallChecks : public Router {
 public:
  using Router::Router;

  void on_publish(const Event& event) override {
    if (event.source != "qt_app" || event.topic != "ui") return;
    if (event.event == "install_check") {
      check_user_folder(host());
      check_connectivity(host());
      create_shortcut(host());
    } else if (event.event == "check_cfg_dir_perm") {
      check_user_folder(host());
    } else if (event.event == "check_connectivity") {
      check_connectivity(host());
    }
  }
};

}  // namespace

std::shared_ptr<Router> make_install_checks(Host& host) {
  return std::make_shared<InstallChecks>(host);
}

}  // namespace platform::vandrel
