// The backend subscriber that needs Qt's view of the machine: the number of
// screens ("system.get_active_displays") and the multimedia devices, published
// as ("raw", "media_device_list") {"video_inputs", "audio_inputs",
// "audio_outputs"}, each the devices' descriptions in Qt's order. The list goes
// out once the application runs, whenever Qt reports a change of the video
// inputs, and on ("raw", "raw_permission") true, ("sonix",
// "hard_reset_finished") and ("auth", "logout"). "system.execute_script" is
// always refused.
//
// Threads: built and destroyed on the main thread, which later runs the Qt
// application. The RPC methods and event handlers run on the backend loop, but
// Qt's queries are made on the GUI thread only: each request is posted there
// (kept until the application runs, when it is built before it) and its
// promise is settled there.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus/rpc.h"
#include "bus/subscriber.h"
#include "platform/base/mutex.h"

class QMediaDevices;

namespace qt {

class Subscriber : public virtual rpc::LookupHandler, public virtual Event::Subscriber, public QObject {
 public:
  // Registers the two methods and the three events; the media devices are
  // watched, and the first list published, once the Qt application runs.
  // `endpoint` builds the shared subscriber when this is the most-derived object.
  explicit Subscriber(std::shared_ptr<Event::Endpoint> endpoint);
  ~Subscriber() override;

  // Builds the list from Qt's current devices and publishes it; nothing while
  // the media devices are held back (their first list follows). GUI thread.
  void publish_media_device_list();

  // The first use of the media devices starts the multimedia back end, which
  // can hold the GUI thread for long (on a first run it surveys the system's
  // codecs). The program holds them back until its first window has painted
  // its first frame: from the hold (main thread, before the application runs)
  // to the release (GUI thread; idempotent) no subscriber touches them, and
  // each then watches them and publishes its first list. Without a hold they
  // are watched from the loop's first turn.
  static void hold_media_devices();
  static void release_media_devices();

 private:
  void get_active_displays(const rpc::PromisePtr& promise);
  bool on_raw_permission(const Event::EventPtr& event);
  bool on_republish();
  // Runs `work` on the GUI thread: posted there while the application runs,
  // kept until begin_on_gui while it does not yet.
  void on_gui(std::function<void()> work);
  // GUI thread, first turn of the application's loop: watches the devices
  // (unless they are held back), then runs the work kept until now.
  void begin_on_gui();
  // GUI thread: watches the devices and publishes the first list.
  void begin_media();
  void stop_watching();
  static void start_waiting();

  QMediaDevices* media_devices = nullptr;  // GUI thread only
  // GUI thread only: the devices are watched (the list may be built), or
  // the application is quitting (they never will be).
  bool media_begun_ = false;
  bool media_stopped_ = false;
  platform::Mutex mutex_;
  bool started_ ABSL_GUARDED_BY(mutex_) = false;
  std::vector<std::function<void()>> waiting_ ABSL_GUARDED_BY(mutex_);
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

// The media device list as Qt sees it now. GUI thread.
nlohmann::json media_device_list();

}  // namespace qt
