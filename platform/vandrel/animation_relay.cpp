// The animation relay: what the services library does when the animation
// keyboard is used. ("animation", "show") from "qt_app" carries the name of an
// animation; the backend plays one through its requests "animation.load"
// {"name", "location"} and "animation.show" {"name", "scale", "x", "y"}. A name
// is loaded once, from its file in a fixed table (a text from the bus never
// becomes part of a path), the first time it is asked for; it is shown once the
// load has answered, at half the frame's height, in the middle. Names not in
// the table are logged and play nothing; a failed load or show is logged and
// the next request loads the animation again.
// Animations live in $TESSIK_ANIMATION_DIR, else in "animations" under the
// working folder (the program's own folder).
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/mutex.h"
#include "platform/vandrel/request_table.h"
#include "platform/vandrel/service_list.h"

namespace platform::vandrel {
namespace {

const std::set<std::string>& animation_names() {
  static const std::set<std::string> names = {
      "clapping_hands", "thumbs_up",   "ok_hand",
      "red_heart",      "hundred_points", "crying_face",
      "smiling_face_with_heart_eyes", "partying_face", "mask",
  };
  return names;
}

std::string animation_dir() {
  const char* dir = std::getenv("TESSIK_ANIMATION_DIR");
  return dir && *dir ? std::string(dir) : std::string("animations");
}

// A rejection's reason: the answer's error, shown bare when it is a string.
std::string reason_of(const Json& error) { return error.is_string() ? error.get<std::string>() : text_of(error); }

class AnimationRelay : public Router {
 public:
  using Router::Router;

  void on_publish(const Event& event) override {
    if (event.source != "qt_app" || event.topic != "animation" || event.event != "show") return;
    // A text that is no JSON, or nests too deep, is named as it came.
    const absl::StatusOr<Json> parsed = platform::base::ParseOutsideJson(event.data);
    const Json data = parsed.ok() ? *parsed : Json(event.data);
    const std::string name = parsed.ok() && data.is_string() ? data.get<std::string>() : std::string();
    if (!animation_names().count(name)) {
      log(1, "unknown animation: " + text_of(data));
      return;
    }
    bool load = false, show = false;
    {
      platform::MutexLock lock(mutex_);
      if (loaded_.count(name)) {
        show = true;
      } else if (auto it = waiting_.find(name); it != waiting_.end()) {
        ++it->second;  // shown when the load in flight answers
      } else {
        waiting_[name] = 1;
        load = true;
      }
    }
    if (load) {
      requests_.send("animation.load", text_of(Json{{"name", name}, {"location", animation_dir() + "/" + name + ".json"}}),
                     {Kind::kLoad, name});
    }
    if (show) send_show(name);
  }

  bool on_send_rpc(const Rpc& message) override {
    const std::optional<Purpose> purpose = requests_.take(message);
    if (!purpose) return false;
    const Json error = parse_or_null(message.error);
    const bool failed = !error.is_null();
    if (purpose->kind == Kind::kLoad) {
      int shows = 0;
      {
        platform::MutexLock lock(mutex_);
        shows = waiting_[purpose->name];
        waiting_.erase(purpose->name);
        if (!failed) loaded_.insert(purpose->name);
      }
      if (failed) {
        log(1, "cannot load animation " + purpose->name + ": " + reason_of(error));
        return true;
      }
      for (int i = 0; i < shows; ++i) send_show(purpose->name);
    } else if (failed) {
      // The backend no longer has it (a new pipeline, say): load it again next time.
      {
        platform::MutexLock lock(mutex_);
        loaded_.erase(purpose->name);
      }
      log(1, "cannot show animation " + purpose->name + ": " + reason_of(error));
    }
    return true;
  }

  void on_reset() override {
    platform::MutexLock lock(mutex_);
    loaded_.clear();
    waiting_.clear();
    requests_.clear();
  }

 private:
  enum class Kind { kLoad, kShow };
  struct Purpose {
    Kind kind;
    std::string name;
  };

  void send_show(const std::string& name) {
    requests_.send("animation.show", text_of(Json{{"name", name}, {"scale", 0.5}, {"x", 0.5}, {"y", 0.5}}),
                   {Kind::kShow, name});
  }

  platform::Mutex mutex_;
  std::set<std::string> loaded_ ABSL_GUARDED_BY(mutex_);
  std::map<std::string, int> waiting_ ABSL_GUARDED_BY(mutex_);  // loads in flight: the shows asked for meanwhile
  RequestTable<Purpose> requests_{host()};
};

}  // namespace

std::shared_ptr<Router> make_animation_relay(Host& host) {
  return std::make_shared<AnimationRelay>(host);
}

}  // namespace platform::vandrel
