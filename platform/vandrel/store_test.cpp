// The stand-in's store, start-up entry and first-run checks, seen as the
// program sees them: events it publishes as "qt_app", events and requests it
// polls, and the files in a private HOME.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/testing/fifo_guard.h"
#include "platform/vandrel/poll_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

namespace fs = std::filesystem;
namespace vt = platform::vandrel::testing;
using Json = nlohmann::json;

std::vector<std::string> events() { return vt::poll_event_texts(); }

std::vector<std::string> requests() { return vt::request_texts(vt::poll_requests()); }

void send(const std::string& topic, const std::string& event, const Json& data) {
  vandrel_publish("qt_app", topic.c_str(), event.c_str(), data.dump().c_str());
}

std::string read(const fs::path& path) { return vt::read_file_text(path); }

// The Exec value of an entry read back by the Desktop Entry rules: the string
// escapes, then one double-quoted argument with its backslash escapes, "%%" as "%".
std::string execProgram(const std::string& entry) {
  std::istringstream lines(entry);
  std::string line, value;
  while (std::getline(lines, line))
    if (line.rfind("Exec=", 0) == 0) value = line.substr(5);
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char c = value[++i];
      unescaped.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 's' ? ' ' : c);
    } else {
      unescaped.push_back(value[i]);
    }
  }
  if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') return "<not quoted: " + unescaped + ">";
  std::string program;
  for (size_t i = 1; i + 1 < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (c == '\\') {
      const char next = unescaped[++i];
      if (next != '"' && next != '`' && next != '$' && next != '\\') return "<bad escape>";
      program.push_back(next);
    } else if (c == '%') {
      if (unescaped[++i] != '%') return "<field code>";
      program.push_back('%');
    } else if (c == '"' || c == '`' || c == '$') {
      return "<unescaped " + std::string(1, c) + ">";
    } else {
      program.push_back(c);
    }
  }
  return program;
}

bool validates(const fs::path& entry, std::string& output) {
  const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  return pclose(pipe) == 0;
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("store-test-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("TESSIK_SERVICE_HOST");
    restart();
  }
  void TearDown() override {
    vt::reset();
    setenv("HOME", saved_home_.c_str(), 1);
    fs::remove_all(home_);
  }
  // A new run of the program on the same HOME: what the store tells it first.
  std::vector<std::string> restart() {
    vt::reset();
    vandrel_start();
    return events();
  }
  fs::path file() const { return home_ / ".config/Tessik/services.json"; }
  fs::path autostart() const { return home_ / ".config/autostart/tessik-studio.desktop"; }
  bool loggedContaining(const std::string& part) const {
    for (const auto& line : vt::logged())
      if (line.message.find(part) != std::string::npos) return true;
    return false;
  }

  fs::path home_;
  std::string saved_home_;
};

const char kDefaultPreset[] =
    R"({"set_blur":{"iteration":3,"toggle":true},"uvc_set":{"exposure":"auto","whitebalance":"auto","zoom":100}})";

TEST_F(Store, FirstStartTellsTheWizardTheAccountTheDefaultsAndWritesNothing) {
  const std::vector<std::string> first = restart();
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[0], "auth|first_run|null");
  EXPECT_EQ(first[1].rfind("auth|user_info|", 0), 0u);
  const Json account = Json::parse(first[1].substr(15));
  EXPECT_EQ(account["user_id"], "local");
  ASSERT_TRUE(account["full_name"].is_string());
  EXPECT_NE(account["full_name"], " ");
  EXPECT_EQ(first[2], "config|profile_init|\"Default\"");
  EXPECT_EQ(first[3], std::string("config|profile_info|{\"Default\":") + kDefaultPreset + "}");
  const Json preferences = Json::parse(first[4].substr(std::string("config|ux_preferences|").size()));
  EXPECT_EQ(preferences.size(), 16u);
  EXPECT_EQ(preferences["background_app"], false);
  EXPECT_EQ(preferences["vcam_32bit_warning_enabled"], true);
  EXPECT_EQ(first[5], "ux|ux_info|{\"run_on_startup\":false}");
  EXPECT_FALSE(fs::exists(file()));
  // An address the help page's check accepts (local part "@" dotted labels
  // ending in two letters or more), or no help request could be sent.
  ASSERT_TRUE(account["email"].is_string());
  EXPECT_TRUE(std::regex_match(account["email"].get<std::string>(),
                               std::regex(R"(^[^<>()\[\]\\.,;:\s@"]+(\.[^<>()\[\]\\.,;:\s@"]+)*@([a-zA-Z0-9-]+\.)+[a-zA-Z]{2,}$)")))
      << account["email"];
  for (const auto& line : vt::logged()) {
    EXPECT_EQ(line.message.find(account["full_name"].get<std::string>()), std::string::npos);
    EXPECT_EQ(line.message.find(account["email"].get<std::string>()), std::string::npos);
  }
}

// The settings' "Clear Configs": the stored settings go, the program is told
// the first profile and the default preferences, the first profile applies,
// and the next start is a first one. A store the lock cannot be taken for
// stays as it was, and the user hears of it.
TEST_F(Store, ClearingTheConfigsStartsOverAsAFirstStart) {
  send("config", "save_profile", "Work");
  send("config", "ux_preferences", {{"background_app", true}});
  send("auth", "onboarding_finish", Json::object());
  events();
  ASSERT_TRUE(fs::exists(file()));
  send("ui", "clear_config", Json::object());
  EXPECT_FALSE(fs::exists(file()));
  const std::vector<std::string> told = events();
  ASSERT_EQ(told.size(), 5u) << ::testing::PrintToString(told);
  EXPECT_EQ(told[0], "config|profile_name|\"Default\"");
  EXPECT_EQ(told[1], std::string("config|profile_info|{\"Default\":") + kDefaultPreset + "}");
  const Json preferences = Json::parse(told[2].substr(std::string("config|ux_preferences|").size()));
  EXPECT_EQ(preferences["background_app"], false);
  EXPECT_EQ(told[3], R"(image_pipe|set_blur|{"iteration":3,"toggle":true})");
  EXPECT_EQ(told[4], R"(uvc|uvc_set|{"exposure":"auto","whitebalance":"auto","zoom":100})");
  EXPECT_EQ(requests().size(), 3u) << "the camera's settings of the first profile";
  const std::vector<std::string> again = restart();
  ASSERT_EQ(again.size(), 6u);
  EXPECT_EQ(again[0], "auth|first_run|null");
  EXPECT_EQ(again[2], "config|profile_init|\"Default\"");

  send("config", "save_profile", "Work");
  events();
  ASSERT_TRUE(fs::exists(file()));
  fs::remove(file().string() + ".lock");
  fs::create_directories(file().string() + ".lock");
  send("ui", "clear_config", Json::object());
  EXPECT_EQ(events(), std::vector<std::string>{"ui|show_popup|\"error_clearing_config\""});
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_TRUE(loggedContaining("cannot clear the stored settings"));
  fs::remove_all(file().string() + ".lock");
}

TEST_F(Store, SaveSwitchAndPresetAsEventsAndRequests) {
  send("uvc", "uvc_set", {{"zoom", 150}});
  send("image_pipe", "set_blur", {{"iteration", 4}, {"toggle", true}});
  send("image_pipe", "set_sharpen", {{"strength", 0.5}});
  send("ui", "unrelated", {{"zoom", 1}});
  requests();  // the device relay's own for the zoom
  send("config", "save_profile", "Work");
  const std::string work =
      R"({"set_blur":{"iteration":4,"toggle":true},"set_sharpen":{"strength":0.5},"uvc_set":{"exposure":"auto","whitebalance":"auto","zoom":150}})";
  EXPECT_EQ(events(), (std::vector<std::string>{"config|profile_name|\"Work\"",
                                                std::string("config|profile_info|{\"Default\":") + kDefaultPreset +
                                                    ",\"Work\":" + work + "}"}));

  send("config", "default_profile", "closeup");
  EXPECT_EQ(events(), (std::vector<std::string>{"image_pipe|set_blur|{\"iteration\":3,\"toggle\":true}",
                                                "uvc|uvc_set|{\"exposure\":\"auto\",\"whitebalance\":\"auto\",\"zoom\":200}"}));
  EXPECT_EQ(requests(), (std::vector<std::string>{"uvc.set [\"exposure\",\"auto\"]", "uvc.set [\"whitebalance\",\"auto\"]",
                                                  "uvc.set [\"zoom\",200]"}));

  send("config", "profile_name", "Work");
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "image_pipe|set_blur|{\"iteration\":4,\"toggle\":true}", "image_pipe|set_sharpen|{\"strength\":0.5}",
                          "uvc|uvc_set|{\"exposure\":\"auto\",\"whitebalance\":\"auto\",\"zoom\":150}",
                          "config|profile_name|\"Work\"",
                          std::string("config|profile_info|{\"Default\":") + kDefaultPreset + ",\"Work\":" + work + "}"}));
  EXPECT_EQ(requests(), (std::vector<std::string>{"uvc.set [\"exposure\",\"auto\"]", "uvc.set [\"whitebalance\",\"auto\"]",
                                                  "uvc.set [\"zoom\",150]"}));

  send("config", "profile_name", "Nobody");
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "config|profile_name|\"Work\"",
                          std::string("config|profile_info|{\"Default\":") + kDefaultPreset + ",\"Work\":" + work + "}"}));
  send("config", "default_profile", "sepia");
  EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(Store, ARestartKeepsProfilesCurrentNamePreferencesAndTheFinishedWizard) {
  send("uvc", "uvc_set", {{"zoom", 120}});
  send("config", "save_profile", "Home");
  send("config", "ux_preferences", {{"background_app", true}});
  send("config", "ux_preferences", {{"tray_hint_shown", 3}, {"not_a_preference", true}});
  send("auth", "onboarding_finish", nullptr);
  vandrel_publish("backend", "config", "save_profile", "\"Other\"");  // not the user interface's
  const std::vector<std::string> again = restart();
  ASSERT_EQ(again.size(), 5u);
  EXPECT_EQ(again[0].rfind("auth|user_info|", 0), 0u);
  EXPECT_EQ(again[1], "config|profile_init|\"Home\"");
  const Json profiles = Json::parse(again[2].substr(std::string("config|profile_info|").size()));
  EXPECT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles["Home"]["uvc_set"]["zoom"], 120);
  const Json preferences = Json::parse(again[3].substr(std::string("config|ux_preferences|").size()));
  EXPECT_EQ(preferences["background_app"], true);
  EXPECT_EQ(preferences["tray_hint_shown"], true);
  EXPECT_FALSE(preferences.contains("not_a_preference"));
  struct stat st{};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The companion's camera start-up, answered as the backend would, up to the
// answer to "uvc.connect" (camera_service.cpp has the steps). What the store
// queues is read apart from the companion's own work.
struct Queued {
  std::vector<std::string> events, requests;
  bool operator==(const Queued&) const = default;
};
void PrintTo(const Queued& q, std::ostream* out) {
  *out << "events " << ::testing::PrintToString(q.events) << " requests " << ::testing::PrintToString(q.requests);
}

class StoreWithCamera : public Store {
 protected:
  // Everything queued now but the companion's own requests (kept to be
  // answered) and reports.
  Queued queued() {
    Queued out;
    for (const std::string& e : events())
      if (e.rfind("raw|", 0) != 0 && e.rfind("system|", 0) != 0 && e.rfind("image_pipe|vcam_", 0) != 0)
        out.events.push_back(e);
    for (vt::Polled p = vt::poll_request(); !p.method.empty(); p = vt::poll_request()) {
      if (p.method.rfind("raw.", 0) == 0 || p.method == "uvc.connect" || p.method.rfind("sonix.mic_gain", 0) == 0) {
        companion_.push_back(p);
      } else if (p.method.rfind("vcam.", 0) != 0) {
        out.requests.push_back(p.method + " " + p.params);
      }
    }
    return out;
  }

  // Answers the companion's request `method`; the store must queue nothing
  // meanwhile.
  void answerCompanion(const std::string& method, const Json& result, const Json& error = nullptr) {
    for (int polls = 0; polls < 20; ++polls) {
      EXPECT_EQ(queued(), Queued{}) << "before " << method;
      for (auto it = companion_.begin(); it != companion_.end(); ++it) {
        if (it->method != method) continue;
        vandrel_send_rpc(it->id, "", "null", result.dump().c_str(), error.dump().c_str());
        companion_.erase(it);
        return;
      }
    }
    ADD_FAILURE() << "the companion never asked " << method;
  }

  // The start-up up to the answer to "uvc.connect".
  void connectCamera() {
    companion_.clear();
    vt::set_companion_service(true);
    vt::set_companion_time(now_);
    answerCompanion("raw.scan", {{"1", {{"id", "v4l2:/dev/video0"}, {"name", "Tessik Camera - Raw"}}}});
    answerCompanion("raw.set", true);
    answerCompanion("uvc.connect", true);
  }

  std::vector<vt::Polled> companion_;
  int64_t now_ = 1'800'000'000'000;
};

TEST_F(StoreWithCamera, ARestartAppliesTheCurrentProfileOnceTheCameraIsConnectedAsASwitchDoes) {
  send("uvc", "uvc_set", {{"zoom", 150}, {"whitebalance", 4200}});
  send("audio", "set_audio", {{"input_volume", 0.4}});
  send("sonix", "awb_gain", {{"r", 1.25}, {"b", 0.75}});
  send("image_pipe", "set_blur", {{"iteration", 4}, {"toggle", true}});
  send("image_pipe", "set_color_grading", {{"lut", "warm"}});
  send("config", "save_profile", "Studio");
  queued();
  send("config", "profile_name", "Studio");
  Queued by_switch = queued();
  ASSERT_GE(by_switch.events.size(), 2u);
  by_switch.events.resize(by_switch.events.size() - 2);  // the name and the list
  ASSERT_EQ(by_switch.requests,
            (std::vector<std::string>{"sonix.awb_gain {\"b\":0.75,\"r\":1.25}", "audio.set_input_volume 0.4",
                                      "uvc.set [\"exposure\",\"auto\"]", "uvc.set [\"whitebalance\",4200]",
                                      "uvc.set [\"zoom\",150]"}));

  const std::vector<std::string> start = restart();
  ASSERT_EQ(start.size(), 6u) << "the start's own events are as before";
  EXPECT_EQ(start[2], "config|profile_init|\"Studio\"");
  EXPECT_EQ(queued(), Queued{});
  connectCamera();
  const Queued applied = queued();
  EXPECT_EQ(applied, by_switch);
  EXPECT_EQ(applied.events.size(), 5u);

  // The camera start-up again (the stream did not start): nothing anew.
  answerCompanion("raw.capture", nullptr, "failed to start");
  now_ += 6000;
  connectCamera();
  EXPECT_EQ(queued(), Queued{});
}

// A first start, or a store that had to be put aside, applies the first
// profile at the camera's connection as a restart applies the stored one: the
// pipeline, the panel and the profile agree from the start. Nothing is written.
TEST_F(StoreWithCamera, AStartWithoutAStoredProfileAppliesTheFirstProfile) {
  for (const char* stored : {"", "{\"profiles\": 3}"}) {
    SCOPED_TRACE(stored);
    fs::remove_all(home_ / ".config");
    if (*stored) {
      fs::create_directories(file().parent_path());
      std::ofstream(file()) << stored;
    }
    EXPECT_EQ(restart().size(), 6u);
    EXPECT_EQ(queued(), Queued{});
    connectCamera();
    const Queued applied = queued();
    EXPECT_EQ(applied.events, (std::vector<std::string>{
                                  R"(image_pipe|set_blur|{"iteration":3,"toggle":true})",
                                  R"(uvc|uvc_set|{"exposure":"auto","whitebalance":"auto","zoom":100})"}));
    EXPECT_EQ(applied.requests, (std::vector<std::string>{"uvc.set [\"exposure\",\"auto\"]",
                                                          "uvc.set [\"whitebalance\",\"auto\"]",
                                                          "uvc.set [\"zoom\",100]"}));
    EXPECT_FALSE(fs::exists(file()));
  }
}

// "Reboot Cam" restarts the program: settings the user edited but did not
// save come back with the new copy, still marked as edited, once; the next
// ordinary start is as before (the stored profile, nothing marked).
class StoreAcrossARestart : public StoreWithCamera {
 protected:
  fs::path handover() const { return home_ / ".config/Tessik/services-restart.json"; }
  // The stored "Work" (zoom 120), then the user's edits on top of it.
  void editWork() {
    send("auth", "onboarding_finish", nullptr);
    send("uvc", "uvc_set", {{"zoom", 120}});
    send("config", "save_profile", "Work");
    send("uvc", "uvc_set", {{"zoom", 150}});
    send("image_pipe", "set_sharpen", {{"strength", 0.5}});
    send("config", "changed", true);
    queued();
  }
  static bool tells(const std::vector<std::string>& start, const std::string& event) {
    return std::find(start.begin(), start.end(), event) != start.end();
  }
  const std::string edited_ = "config|profile_edited|true";
  const std::string edited_zoom_ = R"(uvc|uvc_set|{"exposure":"auto","whitebalance":"auto","zoom":150})";
  const std::string stored_zoom_ = R"(uvc|uvc_set|{"exposure":"auto","whitebalance":"auto","zoom":120})";
};

TEST_F(StoreAcrossARestart, UnsavedEditsAndTheEditedMarkSurviveARebootOnce) {
  editWork();
  const std::string stored = read(file());
  send("system", "reboot_app", nullptr);
  ASSERT_TRUE(fs::exists(handover()));

  const std::vector<std::string> start = restart();
  ASSERT_EQ(start.size(), 6u) << ::testing::PrintToString(start);
  EXPECT_EQ(start[1], "config|profile_init|\"Work\"");
  EXPECT_EQ(start[2].rfind("config|profile_info|", 0), 0u);
  EXPECT_EQ(start[3], edited_) << "after the list, which marks the profile saved";
  EXPECT_FALSE(fs::exists(handover())) << "taken once";
  EXPECT_EQ(read(file()), stored) << "the stored profiles are not touched";
  connectCamera();
  const Queued applied = queued();
  EXPECT_TRUE(tells(applied.events, edited_zoom_)) << ::testing::PrintToString(applied);
  EXPECT_TRUE(tells(applied.events, R"(image_pipe|set_sharpen|{"strength":0.5})"));
  EXPECT_TRUE(tells(applied.requests, "uvc.set [\"zoom\",150]"));

  // Still edited at a second reboot (the program said nothing otherwise):
  // handed over again. Then saved nothing and marked saved: not handed over.
  send("system", "reboot_app", nullptr);
  EXPECT_TRUE(tells(restart(), edited_));
  send("config", "changed", false);
  send("system", "reboot_app", nullptr);
  EXPECT_FALSE(fs::exists(handover()));

  // An ordinary start after it: the stored profile, nothing marked.
  const std::vector<std::string> plain = restart();
  EXPECT_EQ(plain.size(), 5u);
  EXPECT_FALSE(tells(plain, edited_));
  connectCamera();
  EXPECT_TRUE(tells(queued().events, stored_zoom_));
}

// Edits followed by an ordinary stop and start (no reboot asked for) are not
// kept, as before: a hand-over exists only for the restart the user asked for.
TEST_F(StoreAcrossARestart, AnOrdinaryStartTakesNothingAndChangesNothing) {
  editWork();
  const std::string stored = read(file());
  const std::vector<std::string> start = restart();
  EXPECT_EQ(start.size(), 5u);
  EXPECT_FALSE(tells(start, edited_));
  EXPECT_FALSE(fs::exists(handover()));
  EXPECT_EQ(read(file()), stored);
  connectCamera();
  const Queued applied = queued();
  EXPECT_TRUE(tells(applied.events, stored_zoom_)) << ::testing::PrintToString(applied);
  EXPECT_FALSE(tells(applied.events, edited_zoom_));
}

// A hand-over that is damaged or not ours is dropped with a warning: the start
// is an ordinary one and the stored profiles stay as they were.
TEST_F(StoreAcrossARestart, ADamagedHandOverIsIgnoredWithAWarning) {
  editWork();
  const std::string stored = read(file());
  const std::string edits = R"({"uvc_set":{"zoom":150}})";
  const struct {
    const char* what;
    std::string text;  // empty: a folder in its place
  } cases[] = {
      {"not json", "{\"current\": \"Work\", \"work"},
      {"not an object", "[1, 2]"},
      {"another profile's", R"({"current":"Home","working":)" + edits + R"(,"edited":true})"},
      {"no flag", R"({"current":"Work","working":)" + edits + "}"},
      {"settings not an object", R"({"current":"Work","working":{"uvc_set":3},"edited":true})"},
      {"an event we do not keep", R"({"current":"Work","working":{"run":{"cmd":"x"}},"edited":true})"},
      {"a folder", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.text.empty()) {
      fs::create_directories(handover());
    } else {
      std::ofstream(handover()) << c.text;
    }
    const std::vector<std::string> start = restart();
    EXPECT_EQ(start.size(), 5u) << ::testing::PrintToString(start);
    EXPECT_FALSE(tells(start, edited_));
    bool warned = false;
    for (const auto& line : vt::logged())
      warned = warned || (line.level == 1 && line.message.find("is ignored") != std::string::npos);
    EXPECT_TRUE(warned);
    EXPECT_EQ(read(file()), stored);
    if (!c.text.empty()) EXPECT_FALSE(fs::exists(handover())) << "dropped, not read again";
    connectCamera();
    EXPECT_TRUE(tells(queued().events, stored_zoom_));
    fs::remove_all(handover());
  }
}

// Names are keys inside the one file: nothing is made from them on disk.
TEST_F(Store, ProfileNamesNeverBecomeFileNames) {
  for (const char* name : {"../../escape", "a/b", "services.json"}) send("config", "save_profile", name);
  events();
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(home_))
    if (entry.path().filename() != "vandrel.log") files.push_back(fs::relative(entry.path(), home_).string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".config", ".config/Tessik", ".config/Tessik/services.json",
                                             ".config/Tessik/services.json.lock"}));
  const Json stored = Json::parse(read(file()));
  EXPECT_TRUE(stored["profiles"].contains("../../escape"));
  EXPECT_TRUE(stored["profiles"].contains("a/b"));
}

TEST_F(Store, AnEmptyNameOrAFailedWriteShowsTheFailurePopup) {
  send("config", "save_profile", "");
  EXPECT_EQ(events(), std::vector<std::string>{"ui|show_popup|\"profile_config_read_write_failed\""});
  send("config", "save_profile", 7);
  EXPECT_EQ(events(), std::vector<std::string>{"ui|show_popup|\"profile_config_read_write_failed\""});
  // The store file's place taken by a folder: the rename cannot succeed.
  fs::create_directories(file() / "blocked");
  send("config", "save_profile", "Work");
  EXPECT_EQ(events(), std::vector<std::string>{"ui|show_popup|\"profile_config_read_write_failed\""});
  fs::remove_all(file());
  send("config", "profile_name", "Work");
  EXPECT_EQ(events(), (std::vector<std::string>{"config|profile_name|\"Default\"",
                                                std::string("config|profile_info|{\"Default\":") + kDefaultPreset + "}"}))
      << "a failed save is not kept";
}

TEST_F(Store, AFileThatDoesNotParseIsKeptAsideNotOverwritten) {
  for (const std::string& broken : {std::string("{\"profiles\": {\"Mine\": {\"uvc_set\": {\"zoom\": 1}}}"),
                                   std::string("[1, 2]"),
                                   std::string(R"({"profiles":{"A":7},"current":"A","preferences":{},"onboarding_finished":true})")}) {
    SCOPED_TRACE(broken);
    fs::remove(file().string() + ".bad");
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << broken;
    const std::vector<std::string> first = restart();
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[3], std::string("config|profile_info|{\"Default\":") + kDefaultPreset + "}");
    EXPECT_EQ(read(file().string() + ".bad"), broken);
    EXPECT_TRUE(loggedContaining("does not parse"));
    send("config", "save_profile", "Fresh");
    events();
    EXPECT_EQ(read(file().string() + ".bad"), broken) << "the copy aside stays";
    EXPECT_TRUE(Json::parse(read(file()))["profiles"].contains("Fresh"));
  }
}

TEST_F(Store, RunOnStartupWritesAValidEntryForAnAwkwardPathAndRemovesOnlyOurs) {
  const std::string program = home_.string() + "/My Apps/it's \"tessik\" $HOME `x` 100% \\bin/tessik_studio";
  vt::set_program_path(program);
  send("ux", "set_ux", {{"run_on_startup", true}});
  EXPECT_EQ(events(), std::vector<std::string>{"ux|ux_info|{\"run_on_startup\":true}"});
  ASSERT_TRUE(fs::exists(autostart()));
  const std::string entry = read(autostart());
  EXPECT_EQ(execProgram(entry), program) << entry;
  std::string report;
  EXPECT_TRUE(validates(autostart(), report)) << report << entry;
  // It shows the program's icon, which is there.
  const fs::path icon = home_ / ".local/share/icons/hicolor/scalable/apps/tessik-studio.svg";
  EXPECT_NE(entry.find("\nIcon=" + icon.string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(read(icon).find("<svg"), std::string::npos);
  EXPECT_EQ(restart().back(), "ux|ux_info|{\"run_on_startup\":true}");

  send("ux", "set_ux", {{"run_on_startup", false}});
  EXPECT_EQ(events(), std::vector<std::string>{"ux|ux_info|{\"run_on_startup\":false}"});
  EXPECT_FALSE(fs::exists(autostart()));

  // Someone else's entry of that name stays as it is, either way.
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
  std::ofstream(autostart()) << foreign;
  send("ux", "set_ux", {{"run_on_startup", true}});
  EXPECT_EQ(events(), std::vector<std::string>{"ux|ux_info|{\"run_on_startup\":false}"});
  send("ux", "set_ux", {{"run_on_startup", false}});
  EXPECT_EQ(events(), std::vector<std::string>{"ux|ux_info|{\"run_on_startup\":false}"});
  EXPECT_EQ(read(autostart()), foreign);
  send("ux", "set_ux", {{"run_on_startup", "yes"}});
  EXPECT_EQ(events(), std::vector<std::string>{});
}

// The stored preference of that name says what the entry says, whatever the
// program or an older file claims: the settings never show one thing while
// the store holds the other.
TEST_F(Store, TheStoredStartUpPreferenceIsTheEntry) {
  auto preference = [](const std::vector<std::string>& told) {
    for (const std::string& line : told)
      if (line.rfind("config|ux_preferences|", 0) == 0)
        return Json::parse(line.substr(std::string("config|ux_preferences|").size()))["auto_start_app_enabled"];
    return Json();
  };
  EXPECT_EQ(preference(restart()), false) << "no entry at a first start";
  // A store written while the two could disagree.
  send("config", "ux_preferences", {{"background_app", true}});
  events();
  Json stored = Json::parse(read(file()));
  stored["preferences"]["auto_start_app_enabled"] = true;
  std::ofstream(file()) << stored.dump();
  std::vector<std::string> told = restart();
  EXPECT_EQ(preference(told), false);
  EXPECT_EQ(told.back(), "ux|ux_info|{\"run_on_startup\":false}");

  send("ux", "set_ux", {{"run_on_startup", true}});
  events();
  EXPECT_EQ(Json::parse(read(file()))["preferences"]["auto_start_app_enabled"], true);
  send("config", "ux_preferences", {{"auto_start_app_enabled", false}, {"background_app", false}});
  events();
  EXPECT_EQ(Json::parse(read(file()))["preferences"]["auto_start_app_enabled"], true) << "not the program's to change";
  told = restart();
  EXPECT_EQ(preference(told), true);
  EXPECT_EQ(told.back(), "ux|ux_info|{\"run_on_startup\":true}");
  fs::remove(autostart());  // removed from outside
  EXPECT_EQ(preference(restart()), false);
}

TEST_F(Store, TheEntryFollowsXdgConfigHome) {
  const fs::path config = home_ / "elsewhere";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  send("ux", "set_ux", {{"run_on_startup", true}});
  events();
  EXPECT_TRUE(fs::exists(config / "autostart/tessik-studio.desktop"));
  EXPECT_FALSE(fs::exists(autostart()));
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Store, InstallCheckWithoutAServiceHost) {
  fs::create_directories(home_ / ".config/Tessik");
  fs::permissions(home_ / ".config/Tessik", fs::perms::all);
  vt::set_program_path("/usr/bin/tessik studio");
  send("ui", "install_check", nullptr);
  EXPECT_EQ(events(), (std::vector<std::string>{"ui|dir_perm_result|\"\"", "ui|skip_connectivity_test|null",
                                                "ui|connectivity_result|1", "ui|shortcut_created|1"}));
  struct stat st{};
  ASSERT_EQ(stat((home_ / ".config/Tessik").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const fs::path menu = home_ / ".local/share/applications/tessik-studio.desktop";
  EXPECT_EQ(execProgram(read(menu)), "/usr/bin/tessik studio");
  std::string report;
  EXPECT_TRUE(validates(menu, report)) << report;
  send("ui", "check_cfg_dir_perm", Json::object());
  EXPECT_EQ(events(), std::vector<std::string>{"ui|dir_perm_result|\"\""});
}

TEST_F(Store, TheFolderCheckReportsAFolderThatCannotBeMade) {
  fs::create_directories(home_ / ".config");
  std::ofstream(home_ / ".config/Tessik") << "a file in the folder's place";
  send("ui", "check_cfg_dir_perm", Json::object());
  const std::vector<std::string> got = events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("ui|dir_perm_result|\"", 0), 0u);
  EXPECT_NE(got[0], "ui|dir_perm_result|\"\"");
  fs::remove(home_ / ".config/Tessik");
}

// A listening socket answers 1; a port nobody listens on 0. Bounded waits.
TEST_F(Store, ConnectivityAgainstTheServiceHost) {
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t size = sizeof address;
  getsockname(server, reinterpret_cast<sockaddr*>(&address), &size);
  const int open_port = ntohs(address.sin_port);

  const auto result = [](int port) {
    setenv("TESSIK_SERVICE_HOST", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    send("ui", "check_connectivity", Json::object());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      const std::string e = vt::poll_event_text();
      if (!e.empty()) return e;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::string("none");
  };
  EXPECT_EQ(result(open_port), "ui|connectivity_result|1");
  close(server);
  EXPECT_EQ(result(open_port), "ui|connectivity_result|0");
  unsetenv("TESSIK_SERVICE_HOST");
}

// A failed write of any saved setting is shown to the user at once, instead of
// the setting silently coming back at the next start.
TEST_F(Store, EveryFailedWriteShowsTheFailurePopup) {
  send("config", "save_profile", "Work");
  events();
  struct Case {
    const char* what;
    const char* topic;
    const char* event;
    Json data;
  };
  const Case cases[] = {
      {"a switch", "config", "profile_name", "Default"},
      {"a preference", "config", "ux_preferences", {{"background_app", true}}},
      {"the finished wizard", "auth", "onboarding_finish", Json::object()},
  };
  // The store file's place taken by a folder: the rename cannot succeed.
  fs::remove(file());
  fs::create_directories(file() / "blocked");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    send(c.topic, c.event, c.data);
    const std::vector<std::string> got = events();
    requests();
    EXPECT_EQ(std::count(got.begin(), got.end(), "ui|show_popup|\"profile_config_read_write_failed\""), 1)
        << ::testing::PrintToString(got);
  }
  EXPECT_TRUE(loggedContaining("cannot write the store " + file().string()));
  fs::remove_all(file());
}

TEST_F(Store, EveryDamagedStoreIsKeptAsideNoneReplacesAnother) {
  const std::string damaged[] = {"{\"profiles\": 1", "[1, 2]", "not json"};
  fs::create_directories(file().parent_path());
  for (const std::string& text : damaged) {
    std::ofstream(file()) << text;
    EXPECT_EQ(restart().size(), 6u);
  }
  EXPECT_EQ(read(file().string() + ".bad"), damaged[0]);
  EXPECT_EQ(read(file().string() + ".bad.1"), damaged[1]);
  EXPECT_EQ(read(file().string() + ".bad.2"), damaged[2]);
}

TEST_F(Store, WhatASaveKilledMidwayLeftIsRemovedAtTheNextStart) {
  send("config", "save_profile", "Work");
  events();
  const std::string left = file().string() + ".tessik-tmp.Xy12Z9";
  std::ofstream(left) << "half a store";
  const std::vector<std::string> users = {file().string() + ".before", file().string() + ".backup"};
  for (const std::string& name : users) std::ofstream(name) << "the user's copy";
  const std::vector<std::string> again = restart();
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(loggedContaining("removed " + left));
  for (const std::string& name : users) EXPECT_EQ(read(name), "the user's copy") << name;
  EXPECT_NE(std::find(again.begin(), again.end(), "config|profile_init|\"Work\""), again.end())
      << ::testing::PrintToString(again);
}

// Another process that keeps the store's lock holds the start up by a few
// seconds at most: the stored profiles are told, and this run writes nothing
// (a save says so to the user), not even once the lock is free, so that it
// undoes none of the saves that process made meanwhile.
TEST_F(Store, ALockKeptByAnotherProcessNeitherBlocksTheStartNorIsWrittenPast) {
  send("config", "save_profile", "Work");
  events();
  const int held = ::open((file().string() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> again = restart();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(std::find(again.begin(), again.end(), "config|profile_init|\"Work\""), again.end())
      << ::testing::PrintToString(again);
  EXPECT_TRUE(loggedContaining("services.json.lock cannot be had"));
  const std::string theirs = R"({"current":"Theirs","profiles":{"Theirs":{}}})";
  std::ofstream(file()) << theirs;
  ::close(held);
  send("config", "save_profile", "Other");
  EXPECT_EQ(events(), std::vector<std::string>{"ui|show_popup|\"profile_config_read_write_failed\""});
  EXPECT_EQ(read(file().string()), theirs);
}

// A FIFO in place of a file of the per-user folder never holds up the start,
// and what is saved afterwards is there for the next one.
TEST_F(Store, AFifoInThePerUserFolderNeverBlocks) {
  for (const char* name : {"services.json", "camera_size.json", "vandrel.log"}) {
    SCOPED_TRACE(name);
    fs::remove_all(home_ / ".config");
    fs::create_directories(file().parent_path());
    const fs::path fifo = file().parent_path() / name;
    platform::base::testing::FifoGuard guard({fifo.string()});
    ASSERT_TRUE(guard.made());
    ::testing::internal::CaptureStderr();
    const std::vector<std::string> first = restart();
    vandrel_log(0, "tag", "a line after the start");
    send("config", "save_profile", "Work");
    const std::string standard_error = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(guard.stepped_in()) << "an open blocked on " << fifo;
    EXPECT_EQ(first.size(), 6u);
    EXPECT_NE(standard_error.find("a line after the start"), std::string::npos);
    EXPECT_EQ(events().front(), "config|profile_name|\"Work\"");
    EXPECT_TRUE(fs::is_regular_file(file()));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(name == std::string("services.json") ? file().string() + ".bad" : fifo.string())));
  }
}

}  // namespace
