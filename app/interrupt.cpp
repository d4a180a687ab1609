/*
 * Carries SIGINT and SIGTERM from the handler to ordinary threads through two pipes and an atomic.
 * One pipe wakes the Qt notifier, which runs the quit task; the other wakes the watcher thread,
 * which gives the program kStartUpGrace to react. The watcher ends the process if by then gPending
 * is still set and gLoopTakes is still false.
 */
#include "app/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "platform/log/logger.h"

namespace {

// A signal handler gets no object pointer, so the write ends are kept here; -1 tells it to skip
// the write.
std::atomic<int> gWriteFd{-1};
std::atomic<int> gWatchFd{-1};
// The last signal not taken yet, 0 when none; and whether an event loop takes them.
std::atomic<int> gPending{0};
std::atomic<bool> gLoopTakes{false};

// Restores errno, which write may change under the code that was interrupted.
void onSignal(int number) {
  const int saved = errno;
  gPending.store(number);
  const char byte = 1;
  // A full pipe already holds a signal not yet taken; that one is enough.
  if (const int fd = gWriteFd.load(); fd >= 0) [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  if (const int fd = gWatchFd.load(); fd >= 0) [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

InterruptPipe::InterruptPipe() {
  int fds[2];
  // Non-blocking, so that the handler cannot hang on a full pipe and the readers can drain until
  // nothing is left.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("interrupt pipe: pipe2 failed");
  readFd_ = fds[0];
  writeFd_ = fds[1];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("interrupt pipe: pipe2 failed");
  watchReadFd_ = fds[0];
  watchWriteFd_ = fds[1];
  gPending.store(0);
  gLoopTakes.store(false);
  // Set before the handlers are installed, so that the first signal already finds both pipes.
  gWriteFd.store(writeFd_);
  gWatchFd.store(watchWriteFd_);
  watcher_ = std::thread([this] { watch(); });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

InterruptPipe::~InterruptPipe() {
  detach();
  // The handlers go before the pipes close; otherwise a signal could write to a descriptor number
  // already closed or in use again.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  gWriteFd.store(-1);
  gWatchFd.store(-1);
  // Set before the wake-up byte, so that the watcher sees it on waking and returns; the join would
  // otherwise wait forever.
  stopping_.store(true);
  const char byte = 0;
  [[maybe_unused]] ssize_t n = write(watchWriteFd_, &byte, 1);
  watcher_.join();
  close(readFd_);
  close(writeFd_);
  close(watchReadFd_);
  close(watchWriteFd_);
}

// Drains the whole pipe, so several signals since the last call count as one.
bool InterruptPipe::take() {
  char buffer[64];
  bool any = false;
  while (read(readFd_, buffer, sizeof buffer) > 0) any = true;
  if (any) gPending.store(0);
  return any;
}

void InterruptPipe::attach(QObject* context, std::function<void()> quitTask) {
  notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
  notifier_->moveToThread(context->thread());
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, context, [this, task = std::move(quitTask)] {
    if (!take()) return;
    log_info("main", "SIGINT is triggered");
    task();
  });
  // Until that loop turns, a signal may still find nobody to take it.
  QMetaObject::invokeMethod(context, [] { gLoopTakes.store(true); }, Qt::QueuedConnection);
}

void InterruptPipe::detach() {
  gLoopTakes.store(false);
  notifier_.reset();
}

void InterruptPipe::beforeForcedEnd(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(actionMutex_);
  beforeEnd_ = std::move(action);
}

void InterruptPipe::watch() {
  for (;;) {
    pollfd wake{watchReadFd_, POLLIN, 0};
    if (poll(&wake, 1, -1) < 0 && errno != EINTR) return;
    char buffer[64];
    ssize_t n = 0;
    while ((n = read(watchReadFd_, buffer, sizeof buffer)) > 0) {
    }
    if (stopping_.load()) return;
    const auto deadline = std::chrono::steady_clock::now() + kStartUpGrace;
    while (gPending.load() != 0 && !gLoopTakes.load() && std::chrono::steady_clock::now() < deadline) {
      if (stopping_.load()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int number = gPending.load();
    if (number == 0 || gLoopTakes.load() || stopping_.load()) continue;
    log_warn("main", "signal %d came while no event loop runs to take it: the program ends now", number);
    {
      std::lock_guard<std::mutex> lock(actionMutex_);
      if (beforeEnd_) beforeEnd_();
    }
    // Ended by the signal itself, as without a handler; this thread takes it.
    signal(number, SIG_DFL);
    // If the signal were blocked in this thread, raise would leave it pending. Should the process
    // survive even so, it exits with 128 plus the number, 130 for SIGINT.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    _exit(128 + number);
  }
}
