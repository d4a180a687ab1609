// The program's entry: the guard and the lock file, the backend and its loop
// thread, then the Qt side on the main thread, then the teardown in reverse.
#include <unistd.h>

#include <QtGlobal>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include <libusb-1.0/libusb.h>

#include "app/app.h"
#include "app/exit_deadline.h"
#include "app/interrupt.h"
#include "app/lock_file.h"
#include "app/replace_instance.h"
#include "app/runguard.h"
#include "app/static_plugins.h"
#include "backend/all_subs.h"
#include "backend/qt_subscriber.h"
#include "bus/event.h"
#include "bus/qt/sentry_guard.h"
#include "bus/svclink.h"
#include "opencl/launch.h"
#include "platform/base/start_folder.h"
#include "platform/log/logger.h"

namespace {

// From the quit to the end of the process while the OpenCL device compiles:
// within three seconds of a Ctrl-C.
constexpr std::chrono::milliseconds kStopLimit{2500};

// Relative paths (the models) resolve against the executable's folder.
void changeToExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    std::fprintf(stderr, "Failed to get executable path. hope it just works\n");
    return;
  }
  std::string folder(path, static_cast<size_t>(n));
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) {
    std::fprintf(stderr, "Failed to remove file spec from path %s\n", folder.c_str());
    return;
  }
  folder.resize(slash == 0 ? 1 : slash);
  std::printf("Changing directory to %s\n", folder.c_str());
  if (chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "Failed to set current directory to executable path. hope it just works\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before anything can be interrupted: a signal now waits in the pipe
  // and ends the run at the event loop's first turn.
  InterruptPipe interrupts;
  // Our own lines keep their place among the log's when standard output is a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Runguard guard;
  // Taken before the move, for what the user named relative to it.
  platform::base::StartFolder();
  changeToExecutableFolder();

  const char* replacePid = nullptr;
  bool forceReplace = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--force-replace") == 0) {
      forceReplace = true;
      replacePid = i + 1 < argc ? argv[i + 1] : "";
      break;
    }
  }

  if (!guard.acquire()) {
    if (!forceReplace) {
      qCritical("Another instance is already running.");
      return 0;
    }
    qDebug("Killing previous instance (--force-replace)");
    const ReplaceOutcome outcome = replaceInstance(replacePid);
    log_info("main", "--force-replace: %s", replaceOutcomeName(outcome));
    // Once the old one is gone this run owns the guard, so a later start is refused.
    guard.clearStale();
    if (!guard.acquire()) {
      qCritical("Another instance is already running.");
      return 0;
    }
  }

  std::unique_ptr<SentryGuard> sentry = std::make_unique<SentryGuard>();
  if (libusb_init(nullptr) != 0) {
    std::printf("libusb failed to init. abort\n");
    std::fflush(stdout);
    std::abort();
  }

  auto endpoint = Event::Endpoint::create("backend");
  std::shared_ptr<AllSubs> subs;
  try {
    backend::HandlerOptions options;
    options.pipeline.mapping_name = App::frameMappingName();
    subs = std::make_shared<AllSubs>(endpoint, std::move(options));
  } catch (const std::exception& error) {
    log_error("main", "the backend cannot be built: %s", error.what());
    return 1;
  }
  auto rpc = std::make_shared<svclink::RPC>(subs);
  subs->start();
  std::thread loop;
  svclink::start_run_thread(*subs, loop, rpc);

  const std::string lockPath = touchLockFile(userConfigDir() + "TessikStudio.lock", [] {
    Event::publish("signal", "ui", "app_crash_reload", nullptr);
  });
  // Ctrl-C before the event loop runs ends the run at once: it is no crash.
  interrupts.beforeForcedEnd([lockPath] { removeLockFile(lockPath); });

  // The media devices' first use starts the multimedia back end, which can
  // hold the GUI thread for long: no first window waits for it.
  qt::Subscriber::hold_media_devices();
  // From the quit on, the stop has a bound: on a first start the OpenCL device
  // may still be compiling kernels, which no quit should wait for
  // (app/exit_deadline.h).
  ExitDeadline deadline(kStopLimit, &opencl::FirstLaunchUnderWay);
  int code = 1;
  try {
    code = App::run(argc, argv, guard, sentry.get(), &interrupts, &qt::Subscriber::release_media_devices,
                    [&deadline] { deadline.Arm(0); });
  } catch (const std::exception& error) {
    // The backend still has to hear the quit, or the join below never returns.
    log_error("main", "the Qt side failed: %s", error.what());
    auto center = Event::Center::instance();
    center->started = true;
    Event::publish("signal", "ui", "quit_app", nullptr);
    center->dispatch();
    center->started = false;
  }

  removeLockFile(lockPath);
  deadline.Arm(code);  // when the quit came another way (the Qt side failed)
  loop.join();
  rpc.reset();
  subs.reset();
  sentry.reset();
  return code;
}
