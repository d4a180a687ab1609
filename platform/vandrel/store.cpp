// The store of the services-library stand-in: one JSON file in the per-user
// folder (services.json) with the profiles {name: {event: {key: value}}}, the
// current profile's name, the sixteen UI preferences and whether the
// onboarding wizard was finished. It is written whole to a temporary file that
// is renamed over the old one while a lock on services.json.lock is held.
//
// At start it tells the program the first-run state, the local account, the
// profiles, the preferences and the start-up setting. From the user
// interface's setting events it keeps the working settings; a save stores them
// under a name, a switch or a preset replays a profile's events from the
// services library's side (to the backend and the controllers; the device
// settings also as requests through the device relay). At every start the
// current profile is applied as a switch to it would be, once, when the
// companion's camera start-up has connected the camera: device settings sent
// before that would find no camera. A first start (no store file, or one put
// aside) applies the first profile ("Default") likewise, so that what the
// pipeline does, what the panel shows and what the profile keeps agree from
// the start. Profile names are only keys inside the file, never file names. A
// store file that does not parse (or is no regular file, or is far too large)
// is kept aside as services.json.bad (.bad.1, .bad.2, ... when earlier copies
// are there) and defaults are used, so no profile is lost by overwriting it. A
// write that fails (a switch, the preferences, the finished wizard, a save) is
// logged and shown to the user with the popup
// "profile_config_read_write_failed". The settings' "Clear Configs"
// ("ui.clear_config") removes the file and starts over as on a first start.
// The preference "auto_start_app_enabled" is not the program's to set: it
// mirrors whether our log-in start-up entry is there ("ux.set_ux" writes or
// removes it).
//
// A restart the user asks for ("system.reboot_app") must not drop edits not
// yet saved into a profile: while the program says the profile is edited
// ("config.changed" true), the working settings and that flag are written to
// a hand-over file beside the store (services-restart.json). The next start
// takes them once, removes the file, applies them at the camera's connection
// in place of the stored profile's, and tells the program the profile is
// edited ("config.profile_edited" true) after the profile list, so that the
// asterisk and the reminder on a switch are as before the restart. A
// hand-over that does not parse, or names another current profile than the
// store's, is logged and dropped; the stored profiles are never touched by it.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/files.h"
#include "platform/base/mutex.h"
#include "platform/base/user_folder.h"
#include "platform/vandrel/desktop_entry.h"
#include "platform/vandrel/service_list.h"

namespace platform::vandrel {
namespace {

// The setting events the store keeps, by event name, with their topics.
const std::map<std::string, std::string>& tracked() {
  static const auto* events = new std::map<std::string, std::string>{
      {"uvc_set", "uvc"},           {"set_audio", "audio"},          {"awb_gain", "sonix"},
      {"set_blur", "image_pipe"},   {"set_cameraman", "image_pipe"}, {"set_sharpen", "image_pipe"},
      {"set_color_grading", "image_pipe"}};
  return *events;
}

bool is_device_setting(const std::string& topic) { return topic == "uvc" || topic == "audio" || topic == "sonix"; }

// Our six presets. "default" is also the first profile: it has the blur as
// the pipeline starts with it (on, at 3), so a first start's picture, panel
// and profile agree.
const Json& presets() {
  static const Json* table = new Json{
      {"default", {{"uvc_set", {{"exposure", "auto"}, {"whitebalance", "auto"}, {"zoom", 100}}},
                   {"set_blur", {{"iteration", 3}, {"toggle", true}}}}},
      {"warm", {{"uvc_set", {{"exposure", "auto"}, {"whitebalance", 3500}, {"saturation", 70}}},
                {"set_blur", {{"iteration", 0}, {"toggle", false}}}}},
      {"cool", {{"uvc_set", {{"exposure", "auto"}, {"whitebalance", 6500}, {"saturation", 60}}},
                {"set_blur", {{"iteration", 0}, {"toggle", false}}}}},
      {"window", {{"uvc_set", {{"exposure", "autoface"}, {"whitebalance", 5500}, {"backlight", 2}}},
                  {"set_blur", {{"iteration", 0}, {"toggle", false}}}}},
      {"closeup", {{"uvc_set", {{"exposure", "auto"}, {"whitebalance", "auto"}, {"zoom", 200}}},
                   {"set_blur", {{"iteration", 3}, {"toggle", true}}}}},
      {"natural", {{"uvc_set", {{"exposure", "auto"}, {"whitebalance", "auto"}, {"zoom", 130}}},
                   {"set_blur", {{"iteration", 1}, {"toggle", true}}}}},
  };
  return *table;
}

const char* const kPreferenceKeys[] = {
    "auto_hide_preview_enabled", "auto_hide_preview_hint_shown", "open_for_each_call_enabled",
    "open_for_each_call_hint_shown", "open_keyboard_for_each_call_enabled", "save_profile_hint_shown",
    "tray_hint_shown", "background_app", "led_off_when_used", "first_impression_shown",
    "vcam_32bit_warning_enabled", "res_change_warning_enabled", "disconnect_warning_enabled",
    "enable_upload_log_on_crash_enabled", "plus_notification_enabled", "auto_start_app_enabled"};
const bool kPreferenceDefaults[] = {true, true, false, true, true, true, true, false,
                                    false, true, true, false, true, true, true, true};

// Mirrors the start-up entry (see Store::mirror_autostart_locked).
const char kAutostartPreference[] = "auto_start_app_enabled";

Json default_preferences() {
  Json out = Json::object();
  for (size_t i = 0; i < std::size(kPreferenceKeys); ++i) out[kPreferenceKeys[i]] = kPreferenceDefaults[i];
  return out;
}

// A login name as the local part of an address: the characters every mail
// address takes, runs of dots and a dot at either end dropped ("user" when
// nothing is left).
std::string mail_local_part(const std::string& login) {
  std::string out;
  for (char c : login) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '+';
    if (plain || (c == '.' && !out.empty() && out.back() != '.')) out.push_back(c);
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out.empty() ? "user" : out;
}

// The account of this machine's user; the program shows it, the log never
// does. Its address is the login at this machine, in a form the help page's
// address check accepts: with no maker's account there is no other.
Json local_account() {
  std::string name = "Local user";
  std::string login;
  if (const passwd* pw = ::getpwuid(::getuid())) {
    std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
    gecos = gecos.substr(0, gecos.find(','));
    login = pw->pw_name ? pw->pw_name : "";
    name = !gecos.empty() ? gecos : (!login.empty() ? login : name);
  }
  return Json{{"user_id", "local"}, {"email", mail_local_part(login) + "@localhost.localdomain"}, {"full_name", name}};
}

struct Contents {
  Json profiles = Json::object();
  std::string current;
  Json preferences = default_preferences();
  bool onboarding_finished = false;
};

Contents defaults() {
  Contents c;
  c.profiles["Default"] = presets()["default"];
  c.current = "Default";
  return c;
}

// The file's shape, checked member by member; false for anything else.
bool parse(const std::string& data, Contents& out) {
  const Json root = parse_or_null(data);
  if (!root.is_object()) return false;
  const auto profiles = root.find("profiles");
  const auto current = root.find("current");
  const auto preferences = root.find("preferences");
  const auto finished = root.find("onboarding_finished");
  if (profiles == root.end() || !profiles->is_object() || current == root.end() || !current->is_string() ||
      preferences == root.end() || !preferences->is_object() || finished == root.end() || !finished->is_boolean())
    return false;
  for (const auto& [name, settings] : profiles->items()) {
    if (!settings.is_object()) return false;
    for (const auto& [event, values] : settings.items())
      if (!values.is_object()) return false;
  }
  out.profiles = *profiles;
  out.current = current->get<std::string>();
  out.preferences = default_preferences();
  for (const auto& [key, value] : preferences->items())
    if (out.preferences.contains(key) && value.is_boolean()) out.preferences[key] = value;
  out.onboarding_finished = finished->get<bool>();
  return true;
}

std::string serialise(const Contents& c) {
  return text_of(Json{{"profiles", c.profiles},
                   {"current", c.current},
                   {"preferences", c.preferences},
                   {"onboarding_finished", c.onboarding_finished}}) + "\n";
}

// The hand-over of a restart, checked member by member; false for anything else.
bool parse_handover(const std::string& data, const std::string& current, Json& working, bool& edited) {
  const Json root = parse_or_null(data);
  if (!root.is_object()) return false;
  const auto name = root.find("current");
  const auto settings = root.find("working");
  const auto flag = root.find("edited");
  if (name == root.end() || !name->is_string() || *name != current || settings == root.end() ||
      !settings->is_object() || flag == root.end() || !flag->is_boolean())
    return false;
  for (const auto& [event, values] : settings->items())
    if (!tracked().count(event) || !values.is_object()) return false;
  working = *settings;
  edited = flag->get<bool>();
  return true;
}

class Store : public Router {
 public:
  // Device settings of a replayed profile go to the backend through `devices`.
  Store(Host& host, DeviceRelay& devices) : Router(host), devices_(devices) {}

  void on_start() override {
    Contents c;
    bool edited = false;
    {
      platform::MutexLock lock(mutex_);
      load();
      c = contents_;
      edited = edited_;
      apply_on_connect_ = true;
    }
    if (!c.onboarding_finished) host().queue_event("auth", "first_run", "null");
    host().queue_event("auth", "user_info", text_of(local_account()));
    host().queue_event("config", "profile_init", text_of(Json(c.current)));
    host().queue_event("config", "profile_info", text_of(c.profiles));
    if (edited) host().queue_event("config", "profile_edited", "true");
    host().queue_event("config", "ux_preferences", text_of(c.preferences));
    host().queue_event("ux", "ux_info",
                       text_of(Json{{"run_on_startup", is_our_entry(autostart_entry_path())}}));
  }

  void on_reset() override {
    platform::MutexLock lock(mutex_);
    loaded_ = false;
    apply_on_connect_ = false;
  }

  // The current profile as it is stored now: a switch made before the camera
  // was there is applied to the camera too.
  void on_camera_connected() override {
    Json settings;
    {
      platform::MutexLock lock(mutex_);
      if (!apply_on_connect_) return;
      apply_on_connect_ = false;
      if (handed_over_) {
        settings = working_;
      } else {
        const auto it = contents_.profiles.find(contents_.current);
        if (it == contents_.profiles.end()) return;
        settings = *it;
      }
    }
    replay(settings);
  }

  void on_publish(const Event& event) override {
    if (event.source != "qt_app") return;
    const std::string key = event.topic + "." + event.event;
    if (tracked().count(event.event) && tracked().at(event.event) == event.topic) {
      keep(event.event, parse_or_null(event.data));
    } else if (key == "config.save_profile") {
      save(parse_or_null(event.data));
    } else if (key == "config.profile_name") {
      switch_to(parse_or_null(event.data));
    } else if (key == "config.default_profile") {
      preset(parse_or_null(event.data));
    } else if (key == "config.ux_preferences") {
      prefer(parse_or_null(event.data));
    } else if (key == "auth.onboarding_finish") {
      bool written = false;
      {
        platform::MutexLock lock(mutex_);
        load();
        contents_.onboarding_finished = true;
        written = write_locked();
      }
      if (!written) show_write_failure();
    } else if (key == "ux.set_ux") {
      set_ux(parse_or_null(event.data));
    } else if (key == "ui.clear_config") {
      clear();
    } else if (key == "config.changed") {
      const Json edited = parse_or_null(event.data);
      platform::MutexLock lock(mutex_);
      if (edited.is_boolean()) edited_ = edited.get<bool>();
    } else if (key == "system.reboot_app") {
      hand_over();
    }
  }

 private:
  static std::string path() {
    const std::string folder = platform::base::UserFolder();
    return folder.empty() ? std::string() : folder + "/services.json";
  }

  static std::string lock_path() { return path() + ".lock"; }

  static std::string handover_path() {
    const std::string folder = platform::base::UserFolder();
    return folder.empty() ? std::string() : folder + "/services-restart.json";
  }

  // Reads the file once per start (or after a reset), for the HOME of that
  // moment, under the writers' lock: what a writer killed mid-save left is
  // removed, and a damaged file is moved aside before anything replaces it.
  void load() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    if (loaded_) return;
    loaded_ = true;
    read_only_ = false;
    contents_ = defaults();
    const std::string file = path();
    const std::string folder = platform::base::UserFolder();
    absl::StatusOr<platform::base::UniqueFd> held = absl::NotFoundError("no folder");
    // No folder yet: a first start, which creates nothing.
    if (!file.empty() && ::access(folder.c_str(), F_OK) == 0) {
      held = platform::base::LockFile(lock_path());
      if (held.ok()) {
        for (const std::string& removed : platform::base::RemoveTemporaries(file)) {
          log(0, "removed " + removed + ", left by a save that did not finish");
        }
      } else {
        // Another process keeps it (or it cannot be had at all): what this
        // run writes could undo that one's saves, so it writes nothing.
        log(2, "the store's lock " + lock_path() + " cannot be had (" + std::string(held.status().message()) +
                   "); the store is read without it and not written in this run");
        read_only_ = true;
      }
    }
    const absl::StatusOr<std::string> data =
        file.empty() ? absl::NotFoundError("no home") : platform::base::ReadRegularFile(file);
    Contents read;
    if (data.ok() && parse(*data, read)) {
      contents_ = std::move(read);
    } else if (read_only_ && (data.ok() || absl::IsFailedPrecondition(data.status()))) {
      log(2, "the store " + file + " cannot be used; defaults are used, and it is left as it is");
    } else if (data.ok() || absl::IsFailedPrecondition(data.status())) {
      const std::string what = data.ok() ? "does not parse" : "cannot be used (" + std::string(data.status().message()) + ")";
      const absl::StatusOr<std::string> aside = platform::base::KeepAside(file);
      log(2, "the store " + file + " " + what + "; " +
                 (aside.ok() ? "kept as " + *aside : "it could not be moved aside: " + std::string(aside.status().message())) +
                 "; defaults are used");
      // A file we could not move aside must not be overwritten either.
      read_only_ = !aside.ok();
    } else if (!absl::IsNotFound(data.status())) {
      log(2, "cannot read the store: " + std::string(data.status().message()) + "; defaults are used and it is not overwritten");
      read_only_ = true;
    }
    const auto it = contents_.profiles.find(contents_.current);
    working_ = it != contents_.profiles.end() ? *it : Json::object();
    edited_ = false;
    handed_over_ = false;
    if (held.ok()) take_handover_locked();
    mirror_autostart_locked();
  }

  // What the run before a restart had not saved, taken once. Only under the
  // writers' lock, so that two starts never both take it.
  void take_handover_locked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    const std::string file = handover_path();
    for (const std::string& removed : platform::base::RemoveTemporaries(file)) {
      log(0, "removed " + removed + ", left by a restart's hand-over that did not finish");
    }
    const absl::StatusOr<std::string> data = platform::base::ReadRegularFile(file);
    if (!data.ok() && absl::IsNotFound(data.status())) return;
    Json working;
    bool edited = false;
    if (data.ok() && parse_handover(*data, contents_.current, working, edited)) {
      working_ = std::move(working);
      edited_ = edited;
      handed_over_ = true;
      log(0, "the settings not saved before the restart are taken back");
    } else {
      log(1, "the restart's hand-over " +
                 (data.ok() ? file + " does not fit the store" : std::string(data.status().message())) +
                 "; it is ignored and the stored profile applies");
    }
    // Once only: a later start is an ordinary one.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      log(1, "cannot remove the restart's hand-over " + file + ": " + std::strerror(errno));
    }
  }

  // Before the program restarts itself: the working settings while they are
  // edited, for the next start to take (see take_handover_locked).
  void hand_over() {
    platform::MutexLock lock(mutex_);
    load();
    const std::string file = handover_path();
    if (file.empty()) return;
    if (!edited_) {
      // Nothing unsaved; no earlier hand-over may stand in for the profile.
      ::unlink(file.c_str());
      return;
    }
    absl::Status status = platform::base::MakeFolders(platform::base::UserFolder());
    absl::StatusOr<platform::base::UniqueFd> held = absl::UnknownError("not tried");
    if (status.ok()) {
      held = platform::base::LockFile(lock_path());
      status = held.status();
    }
    if (status.ok()) {
      status = platform::base::ReplaceFile(
          file, text_of(Json{{"current", contents_.current}, {"working", working_}, {"edited", true}}) + "\n");
    }
    if (!status.ok()) {
      log(2, "cannot keep the settings not saved across the restart: " + std::string(status.message()));
    }
  }

  // Whether the program starts at log-in is our start-up entry itself; the
  // preference of that name only mirrors it, so that what the settings show
  // and what is stored never disagree. True when the mirror changed.
  bool mirror_autostart_locked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    const bool entry = is_our_entry(autostart_entry_path());
    if (contents_.preferences[kAutostartPreference] == entry) return false;
    contents_.preferences[kAutostartPreference] = entry;
    return true;
  }

  // The whole file anew, under the lock file; false (and logged) when it could
  // not be written.
  bool write_locked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    const std::string file = path();
    absl::Status status = absl::OkStatus();
    if (file.empty()) {
      status = absl::FailedPreconditionError("no home folder");
    } else if (read_only_) {
      status = absl::FailedPreconditionError(
          "the file there could not be read, or its lock could not be had, so it is not replaced in this run");
    } else if (status = platform::base::MakeFolders(platform::base::UserFolder()); status.ok()) {
      absl::StatusOr<platform::base::UniqueFd> held = platform::base::LockFile(lock_path());
      status = held.ok() ? platform::base::ReplaceFile(file, serialise(contents_)) : held.status();
    }
    if (!status.ok()) log(2, "cannot write the store " + file + ": " + std::string(status.message()));
    return status.ok();
  }

  // The user learns that a change will not outlive this run.
  void show_write_failure() {
    host().queue_event("ui", "show_popup", text_of(Json("profile_config_read_write_failed")));
  }

  void keep(const std::string& name, const Json& values) {
    if (!values.is_object()) return;
    platform::MutexLock lock(mutex_);
    load();
    Json& slot = working_[name];
    if (!slot.is_object()) slot = Json::object();
    for (const auto& [key, value] : values.items()) slot[key] = value;
  }

  // Sends a profile's events as the services library's own and takes them as
  // the working settings.
  void replay(const Json& settings) {
    for (const auto& [name, values] : settings.items()) {
      const auto topic = tracked().find(name);
      if (topic == tracked().end() || !values.is_object()) continue;
      keep(name, values);
      host().queue_event(topic->second, name, text_of(values));
      if (is_device_setting(topic->second))
        devices_.relay_setting(topic->second, name, text_of(values));
    }
  }

  void save(const Json& name) {
    bool ok = false;
    Json profiles;
    {
      platform::MutexLock lock(mutex_);
      load();
      if (name.is_string() && !name.get<std::string>().empty()) {
        const Json before = contents_.profiles;
        const std::string previous = contents_.current;
        contents_.profiles[name.get<std::string>()] = working_;
        contents_.current = name.get<std::string>();
        ok = write_locked();
        if (!ok) {
          contents_.profiles = before;
          contents_.current = previous;
        }
      }
      profiles = contents_.profiles;
    }
    if (!ok) {
      show_write_failure();
      return;
    }
    // The saved profile is the current one now; the program shows the name it is told.
    host().queue_event("config", "profile_name", text_of(name));
    host().queue_event("config", "profile_info", text_of(profiles));
  }

  void switch_to(const Json& name) {
    Json settings;
    std::string current;
    Json profiles;
    bool known = false;
    bool written = true;
    {
      platform::MutexLock lock(mutex_);
      load();
      if (name.is_string()) {
        const auto it = contents_.profiles.find(name.get<std::string>());
        if (it != contents_.profiles.end()) {
          known = true;
          settings = *it;
          contents_.current = name.get<std::string>();
          handed_over_ = false;
          written = write_locked();
        }
      }
      current = contents_.current;
      profiles = contents_.profiles;
    }
    if (known) {
      replay(settings);
    } else {
      log(1, "no stored profile of the name asked for; the current one stays");
    }
    // The switch holds for this run; the user learns it will not come back.
    if (!written) show_write_failure();
    host().queue_event("config", "profile_name", text_of(Json(current)));
    host().queue_event("config", "profile_info", text_of(profiles));
  }

  void preset(const Json& name) {
    if (!name.is_string() || !presets().contains(name.get<std::string>())) {
      log(1, "no preset of the name asked for");
      return;
    }
    replay(presets()[name.get<std::string>()]);
  }

  void prefer(const Json& values) {
    if (!values.is_object()) return;
    bool written = true;
    {
      platform::MutexLock lock(mutex_);
      load();
      bool changed = false;
      for (const auto& [key, value] : values.items()) {
        if (!contents_.preferences.contains(key) || !value.is_boolean() || key == kAutostartPreference) continue;
        changed = changed || contents_.preferences[key] != value;
        contents_.preferences[key] = value;
      }
      if (changed) written = write_locked();
    }
    if (!written) show_write_failure();
  }

  // The settings' "Clear Configs": the store file goes, and the store is as on
  // a first start (the wizard not finished, the first profile, the default
  // preferences). The program is told so, and the first profile is applied
  // as a switch to it would be. A file that cannot be removed stays as it was,
  // and the user sees "error_clearing_config".
  void clear() {
    Contents c;
    absl::Status status = absl::OkStatus();
    {
      platform::MutexLock lock(mutex_);
      load();
      const std::string file = path();
      // No folder yet: nothing is stored, and nothing is created to say so.
      absl::StatusOr<platform::base::UniqueFd> held = platform::base::UniqueFd();
      if (!file.empty() && ::access(platform::base::UserFolder().c_str(), F_OK) == 0) {
        held = platform::base::LockFile(lock_path());
      }
      if (file.empty()) {
        status = absl::FailedPreconditionError("no home folder");
      } else if (!held.ok()) {
        status = held.status();
      } else if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        status = platform::base::ErrnoStatus(errno, "remove", file);
      } else {
        contents_ = defaults();
        working_ = contents_.profiles[contents_.current];
        handed_over_ = false;
        edited_ = false;
        read_only_ = false;
        mirror_autostart_locked();
      }
      c = contents_;
    }
    if (!status.ok()) {
      log(2, "cannot clear the stored settings: " + std::string(status.message()));
      host().queue_event("ui", "show_popup", text_of(Json("error_clearing_config")));
      return;
    }
    log(0, "the stored settings are cleared");
    host().queue_event("config", "profile_name", text_of(Json(c.current)));
    host().queue_event("config", "profile_info", text_of(c.profiles));
    host().queue_event("config", "ux_preferences", text_of(c.preferences));
    replay(c.profiles[c.current]);
  }

  void set_ux(const Json& data) {
    const auto it = data.is_object() ? data.find("run_on_startup") : data.end();
    if (!data.is_object() || it == data.end() || !it->is_boolean()) return;
    std::string error;
    const std::string entry = autostart_entry_path();
    const bool ok = it->get<bool>() ? write_desktop_entry(entry, own_executable(), &error)
                                    : remove_desktop_entry(entry, &error);
    if (!ok) log(2, "run on startup: " + error);
    bool written = true;
    {
      platform::MutexLock lock(mutex_);
      load();
      if (mirror_autostart_locked()) written = write_locked();
    }
    if (!written) show_write_failure();
    host().queue_event("ux", "ux_info", text_of(Json{{"run_on_startup", is_our_entry(entry)}}));
  }

  DeviceRelay& devices_;
  platform::Mutex mutex_;
  bool loaded_ ABSL_GUARDED_BY(mutex_) = false;
  bool read_only_ ABSL_GUARDED_BY(mutex_) = false;
  // The start's profile still waits for the camera.
  bool apply_on_connect_ ABSL_GUARDED_BY(mutex_) = false;
  Contents contents_ ABSL_GUARDED_BY(mutex_);
  Json working_ ABSL_GUARDED_BY(mutex_) = Json::object();
  // The program's word that the working settings are not the stored profile's.
  bool edited_ ABSL_GUARDED_BY(mutex_) = false;
  // The working settings came from a restart's hand-over: the camera gets
  // them, not the stored profile's.
  bool handed_over_ ABSL_GUARDED_BY(mutex_) = false;
};

}  // namespace

std::shared_ptr<Router> make_store(Host& host, DeviceRelay& devices) {
  return std::make_shared<Store>(host, devices);
}

}  // namespace platform::vandrel
