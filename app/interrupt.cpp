#include "app/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "platform/log/logger.h"

namespace {

std::atomic<int> gWriteFd{-1};

void onSignal(int) {
  const int saved = errno;
  const int fd = gWriteFd.load();
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already holds a signal not yet taken; that one is enough.
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

InterruptPipe::InterruptPipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("interrupt pipe: pipe2 failed");
  readFd_ = fds[0];
  writeFd_ = fds[1];
  gWriteFd.store(writeFd_);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

InterruptPipe::~InterruptPipe() {
  detach();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  gWriteFd.store(-1);
  close(readFd_);
  close(writeFd_);
}

bool InterruptPipe::take() {
  char buffer[64];
  bool any = false;
  while (read(readFd_, buffer, sizeof buffer) > 0) any = true;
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
}

void InterruptPipe::detach() { notifier_.reset(); }
