// POSIX shared memory backing of the named mapping: one object per user in
// /dev/shm, mode 0600, checked for owner and size by every opener.
//
// A named file mapping lives while anyone holds it; a POSIX name lives until
// someone unlinks it. Writers make up the difference with flock(2): each one
// holds a shared lock on the object for as long as it maps it, and one that
// goes removes the name only when it can take the exclusive lock (no other
// writer left) and the name still leads to its own object.
//
// Nothing keeps another process of the same user from cutting the object
// short under our views (the object cannot be sealed: shm_open's objects
// refuse seals), and a touch of a page past its new end raises SIGBUS, in a
// copy of ours or in a driver thread reading a frame back into a slot. One
// process-wide handler turns such a fault on one of our views into private
// zero pages over the whole view and a mark on it; the touching code runs on
// over memory that is no longer the object, and the holder learns of it at
// its next Intact(). Every other SIGBUS goes to the handler that was in place
// before the first view was made (the crash reporter's, or the default).
//
// A handler put on top of ours later (the crash reporter's, made or put back
// after the first view) asks AbsorbFault first, so which of the two came
// first does not matter. Mapping pages in a signal handler is a Linux
// assumption (see absorb()).
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/mapping/mapping.h"
#include "platform/base/unique_fd.h"

namespace platform::mapping {

namespace {

using Fd = platform::base::UniqueFd;

void set(Error* out, Error e) {
  if (out != nullptr) *out = e;
}

void* map_all(int fd, size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the system name leads to the object `own` describes right now.
bool name_leads_to(const std::string& sys, const struct stat& own) {
  Fd fd(shm_open(sys.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
  struct stat st {};
  return fd.get() >= 0 && fstat(fd.get(), &st) == 0 && same_object(st, own);
}

// --- views guarded against the object being cut short ---------------------

// A view of ours as the signal handler sees it. kLive entries are read by the
// handler; the other states are only ever seen by the threads that make and
// drop views.
struct GuardedView {
  enum State : int { kFree, kClaimed, kLive };
  std::atomic<int> state{kFree};
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uintptr_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handler reads these");

constexpr int kMaxGuardedViews = 128;
GuardedView g_views[kMaxGuardedViews];
// Handlers running right now; a view is unmapped only once none of them can
// still be about to map over it.
std::atomic<int> g_in_handler{0};
struct sigaction g_previous_bus {};
std::once_flag g_install_once;

void pass_on(int sig, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous_bus;
  if (previous.sa_handler == SIG_IGN) {
    if (info == nullptr || info->si_code <= 0) return;  // a sent signal stays ignored
  } else if (previous.sa_handler != SIG_DFL) {
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      previous.sa_sigaction(sig, info, context);
    } else {
      previous.sa_handler(sig);
    }
    return;
  }
  // The default action: a fault comes again when the instruction is retried
  // and ends the process where it happened; a sent signal is sent again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

bool absorb(const siginfo_t* info) {
  g_in_handler.fetch_add(1);
  bool absorbed = false;
  // A page past the end of a mapped object reads as BUS_ADRERR; anything else
  // (hardware errors, misaligned access, a sent signal) is not ours.
  if (info != nullptr && info->si_code == BUS_ADRERR) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (GuardedView& view : g_views) {
      if (view.state.load() != GuardedView::kLive) continue;
      const uintptr_t begin = view.begin.load(), end = view.end.load();
      if (address < begin || address >= end) continue;
      // The whole view at once: the object is lost to it anyway, and no other
      // thread of ours touches the object through it any more. mmap is not on
      // POSIX's list of async-signal-safe calls; on Linux it is a plain system
      // call that takes no lock of the C library, which is what this relies on.
      void* fresh = mmap(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (fresh != MAP_FAILED) {
        view.faulted.store(true);
        absorbed = true;
      }
      break;
    }
  }
  g_in_handler.fetch_sub(1);
  return absorbed;
}

void on_sigbus(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const bool absorbed = absorb(info);
  errno = saved_errno;
  if (!absorbed) pass_on(sig, info, context);
}

void install_handler() {
  // The handler in place is read first, so ours never runs before it knows
  // where to pass a signal on.
  sigaction(SIGBUS, nullptr, &g_previous_bus);
  struct sigaction sa {};
  sa.sa_sigaction = on_sigbus;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
}

// The index of the new guarded entry for [data, data + size), or -1 when all
// are taken (the view is then not handed out).
int guard_view(void* data, size_t size) {
  std::call_once(g_install_once, install_handler);
  for (int i = 0; i < kMaxGuardedViews; ++i) {
    int expected = GuardedView::kFree;
    if (!g_views[i].state.compare_exchange_strong(expected, GuardedView::kClaimed)) continue;
    g_views[i].begin.store(reinterpret_cast<uintptr_t>(data));
    g_views[i].end.store(reinterpret_cast<uintptr_t>(data) + size);
    g_views[i].faulted.store(false);
    g_views[i].state.store(GuardedView::kLive);
    return i;
  }
  return -1;
}

// Takes the entry out of the handler's sight; the view may be unmapped once
// this returns.
void unguard_view(int index) {
  g_views[index].state.store(GuardedView::kClaimed);
  // A handler that saw the entry live is still counted here (both sides are
  // sequentially consistent); it maps over a view that is still ours.
  while (g_in_handler.load() != 0) sched_yield();
}

void release_view(int index) { g_views[index].state.store(GuardedView::kFree); }

int lock(int fd, int operation) {
  int r;
  do {
    r = flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

struct SharedMemory::Handle {
  Handle(int descriptor, std::string name) : fd(descriptor), sys_name(std::move(name)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (fd < 0) return;
    struct stat own {};
    // A failed upgrade drops the shared lock too, so of writers going at once
    // one always gets the exclusive lock. Closing the descriptor releases it.
    if (writer && lock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &own) == 0 &&
        name_leads_to(sys_name, own)) {
      shm_unlink(sys_name.c_str());
    }
    close(fd);
  }

  const int fd;  // kept open: size and identity checks, reads that cannot fault
  const std::string sys_name;
  bool writer = false;  // holds the shared lock and may remove the name
  int guard = -1;       // the view's entry for the SIGBUS handler
};

namespace {

// Maps the whole object and puts the view under the SIGBUS handler's guard;
// null when either fails.
void* map_guarded(int fd, size_t size, int* guard) {
  void* data = map_all(fd, size);
  if (data == nullptr) return nullptr;
  *guard = guard_view(data, size);
  if (*guard < 0) {
    munmap(data, size);
    return nullptr;
  }
  return data;
}

}  // namespace

SharedMemory::SharedMemory(std::unique_ptr<Handle> handle, void* data, size_t size)
    : handle_(std::move(handle)), data_(data), size_(size) {}

SharedMemory::~SharedMemory() {
  if (data_ == nullptr) return;
  unguard_view(handle_->guard);
  munmap(data_, size_);
  release_view(handle_->guard);
}

void RemoveAbandoned(const std::string& family) {
  // Where Linux keeps the names of POSIX shared memory.
  DIR* folder = opendir("/dev/shm");
  if (folder == nullptr) return;
  const std::string suffix = SystemName("").substr(1);  // "-<uid>"
  std::vector<std::string> found;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string base = name.substr(0, name.size() - suffix.size());
    if (base == family || (base.size() > family.size() + 1 && base.compare(0, family.size() + 1, family + "_") == 0))
      found.push_back("/" + name);
  }
  closedir(folder);
  for (const std::string& sys : found) {
    Fd fd(shm_open(sys.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || st.st_uid != geteuid()) continue;
    // Every writer holds a shared lock for as long as it runs; the exclusive
    // one also keeps a writer that is just coming from joining the object
    // before the name is gone (it then starts over with a new one).
    if (lock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (name_leads_to(sys, st)) shm_unlink(sys.c_str());
  }
}

bool AbsorbFault(int sig, const siginfo_t* info) {
  if (sig != SIGBUS) return false;
  const int saved_errno = errno;
  const bool absorbed = absorb(info);
  errno = saved_errno;
  return absorbed;
}

std::string SystemName(const std::string& name) {
  return "/" + name + "-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

std::unique_ptr<SharedMemory> SharedMemory::Create(const std::string& name, size_t size_bytes,
                                                   Error* error) {
  const std::string sys = SystemName(name);
  // A writer that is going may remove the name between our open and our
  // lock; the object we then hold is nobody's, so we start over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    set(error, Error::kOpen);
    auto handle = std::make_unique<Handle>(
        shm_open(sys.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600), sys);
    const int fd = handle->fd;
    if (fd < 0) return nullptr;
    struct stat st {};
    // An object of this name planted by another user is never written into.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) return nullptr;
    // Blocks only while a going writer holds the exclusive lock to remove the name.
    if (lock(fd, LOCK_SH) != 0) return nullptr;
    if (!name_leads_to(sys, st)) continue;
    handle->writer = true;  // from here on the handle may remove the name again
    // Shrinking would pull pages from under the views of other holders.
    if (fstat(fd, &st) != 0) return nullptr;
    if (st.st_size < 0 || static_cast<size_t>(st.st_size) < size_bytes) {
      if (ftruncate(fd, static_cast<off_t>(size_bytes)) != 0) return nullptr;
    }
    set(error, Error::kView);
    void* data = map_guarded(fd, size_bytes, &handle->guard);
    if (data == nullptr) return nullptr;
    set(error, Error::kNone);
    return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(handle), data, size_bytes));
  }
  return nullptr;
}

std::unique_ptr<SharedMemory> SharedMemory::Open(const std::string& name, size_t size_bytes,
                                                 Error* error) {
  set(error, Error::kOpen);
  const std::string sys = SystemName(name);
  auto handle =
      std::make_unique<Handle>(shm_open(sys.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0), sys);
  const int fd = handle->fd;
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) return nullptr;
  set(error, Error::kView);
  if (st.st_size < 0 || static_cast<size_t>(st.st_size) < size_bytes) return nullptr;
  void* data = map_guarded(fd, size_bytes, &handle->guard);
  if (data == nullptr) return nullptr;
  set(error, Error::kNone);
  return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(handle), data, size_bytes));
}

bool SharedMemory::Intact() const {
  // Once a touch faulted, the view holds private pages, whatever the object
  // has become since.
  if (g_views[handle_->guard].faulted.load()) return false;
  struct stat own {};
  if (fstat(handle_->fd, &own) != 0) return false;
  if (own.st_size < 0 || static_cast<size_t>(own.st_size) < size_) return false;
  return name_leads_to(handle_->sys_name, own);
}

bool SharedMemory::ReadAt(size_t offset, void* out, size_t n) const {
  if (offset > size_ || n > size_ - offset) return false;
  // Reading through the descriptor: past the object's end it stops short
  // instead of raising SIGBUS as the view would.
  auto* dst = static_cast<char*>(out);
  while (n > 0) {
    const ssize_t got = pread(handle_->fd, dst, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    offset += static_cast<size_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace platform::mapping

#endif  // !_WIN32
