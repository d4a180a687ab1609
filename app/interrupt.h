// Ctrl-C and SIGTERM. The handler only writes one byte to a pipe (all a signal
// handler may safely do); a notifier on the GUI thread reads it, logs "SIGINT
// is triggered" and runs the quit task there. A signal that came before the Qt
// application existed waits in the pipe and is taken at the loop's first turn.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

class InterruptPipe {
 public:
  // Creates the pipe and installs the handler for SIGINT and SIGTERM. One per process.
  InterruptPipe();
  // Puts the default handlers back and closes the pipe.
  ~InterruptPipe();
  InterruptPipe(const InterruptPipe&) = delete;
  InterruptPipe& operator=(const InterruptPipe&) = delete;

  // From now on, on `context`'s thread, each signal runs `quitTask` once.
  void attach(QObject* context, std::function<void()> quitTask);
  void detach();
  // True when a signal came and was not taken yet; takes it.
  bool take();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};
