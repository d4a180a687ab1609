// Ctrl-C and SIGTERM. The handler only writes one byte to a pipe (all a signal
// handler may safely do); a notifier on the GUI thread reads it, logs "SIGINT
// is triggered" and runs the quit task there. A signal that came before the Qt
// application existed waits in the pipe and is taken at the loop's first turn;
// when no event loop takes it within kStartUpGrace (a start held up by a lock,
// a device or a slow build of its programs, or a teardown that hangs), the
// process ends by that signal, as it would without a handler.
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QSocketNotifier;

class InterruptPipe {
 public:
  // How long a signal may wait for an event loop to take it.
  static constexpr std::chrono::milliseconds kStartUpGrace{2000};

  // Creates the pipe and installs the handler for SIGINT and SIGTERM. One per process.
  InterruptPipe();
  // Puts the default handlers back and closes the pipe.
  ~InterruptPipe();
  InterruptPipe(const InterruptPipe&) = delete;
  InterruptPipe& operator=(const InterruptPipe&) = delete;

  // From now on, on `context`'s thread, each signal runs `quitTask` once;
  // the loop of that thread takes the signals from its first turn on.
  void attach(QObject* context, std::function<void()> quitTask);
  void detach();
  // True when a signal came and was not taken yet; takes it.
  bool take();
  // Runs `action` (on the watching thread) just before a signal that no loop
  // took ends the process: what an orderly end would have undone, such as
  // the lock file that would otherwise tell the next start of a crash.
  void beforeForcedEnd(std::function<void()> action);

 private:
  // Ends the process when a signal stays untaken past kStartUpGrace while no
  // event loop is attached.
  void watch();

  int readFd_ = -1;
  int writeFd_ = -1;
  int watchReadFd_ = -1;
  int watchWriteFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex actionMutex_;
  std::function<void()> beforeEnd_;
  std::thread watcher_;
  std::unique_ptr<QSocketNotifier> notifier_;
};
