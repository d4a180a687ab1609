/*
 * Implements the Io seam with real system calls and turns their failures into return values, so
 * callers need not look at errno. KernelIo has no members; descriptors and mappings belong to the
 * caller, who must close and unmap them.
 */
#include "platform/capture/v4l2/v4l2_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform::capture::v4l2 {
namespace {

class KernelIo : public Io {
 public:
  std::vector<std::string> ListNodes() override {
    // Sorting by the parsed number puts video2 before video10, which sorting by name would
    // reverse.
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dir = opendir("/dev")) {
      while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
        char* end = nullptr;
        const long n = std::strtol(name.c_str() + 5, &end, 10);
        // Accepts the name only if digits run to its end, so "video0x" is skipped.
        if (end && *end == '\0') found.emplace_back(n, "/dev/" + name);
      }
      closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> nodes;
    for (auto& f : found) nodes.push_back(std::move(f.second));
    return nodes;
  }
  int Open(const std::string& node) override {
    // Non-blocking, so a dequeue with no frame ready fails with EAGAIN instead of stalling the
    // thread.
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  void Close(int fd) override { ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    do r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r < 0 ? errno : 0;
  }
  void* Map(int fd, size_t length, uint32_t offset) override {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return p == MAP_FAILED ? nullptr : p;
  }
  void Unmap(void* address, size_t length) override { ::munmap(address, length); }
  int WaitReadable(int fd, int timeout_ms) override {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout_ms);
    // A signal counts as a timeout, and the caller simply waits again.
    if (r < 0) return errno == EINTR ? 0 : -errno;
    if (r == 0) return 0;
    // Tested before readiness is reported, because an error flag can be set together with POLLIN.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -ENODEV;
    return 1;
  }
  std::string ReadSysfs(const std::string& path) override {
    std::ifstream in(path);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
  }
};

}  // namespace

std::shared_ptr<Io> RealIo() {
  static const std::shared_ptr<Io> io = std::make_shared<KernelIo>();
  return io;
}

}  // namespace platform::capture::v4l2
