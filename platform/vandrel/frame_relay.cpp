// The frame relay: what the services library does when the user interface
// picks a video frame. "image_pipe.change_custom_frame" from "qt_app" carries
// a frame id; it becomes "image_pipe.set_custom_frame" for the backend's
// overlay with the path of that frame's picture. Ids go through a fixed
// table, so a text from the bus never becomes part of a path: "None", ""
// and ids not in the table send "" (no frame), an unknown id is logged.
// Pictures live in $TESSIK_FRAME_DIR, else in "frames" under the working
// folder (the program's own folder).
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/vandrel/service_list.h"

namespace platform::vandrel {
namespace {

const std::map<std::string, std::string>& frame_files() {
  static const std::map<std::string, std::string> files = {
      {"Black", "black.png"},         {"White", "white.png"},
      {"Red", "red.png"},             {"Ukraine", "ukraine.png"},
      {"USA", "usa.png"},             {"FourthJuly", "fourth_july.png"},
      {"MotherDay", "mother_day.png"}, {"MinimalArtBlack", "minimal_art_black.png"},
      {"MinimalArtGold", "minimal_art_gold.png"},
  };
  return files;
}

std::string frame_dir() {
  const char* dir = std::getenv("TESSIK_FRAME_DIR");
  return dir && *dir ? std::string(dir) : std::string("frames");
}

class FrameRelay : public Router {
 public:
  using Router::Router;

  void on_publish(const Event& event) override {
    if (event.source != "qt_app" || event.topic != "image_pipe" || event.event != "change_custom_frame") return;
    const Json data = parse_or_null(event.data);
    const std::string id = data.is_string() ? data.get<std::string>() : std::string();
    std::string path;
    if (auto it = frame_files().find(id); it != frame_files().end()) {
      path = frame_dir() + "/" + it->second;
    } else if (id != "None" && !id.empty()) {
      log(1, "unknown frame id: " + Json(id).dump(-1, ' ', true, Json::error_handler_t::replace));
    }
    host().queue_event("image_pipe", "set_custom_frame", text_of(Json(path)));
  }
};

}  // namespace

std::shared_ptr<Router> make_frame_relay(Host& host) { return std::make_shared<FrameRelay>(host); }

}  // namespace platform::vandrel
