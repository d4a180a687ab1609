// What the stand-in does with the tray's and the help page's requests, seen as
// the program and the user see it: the events it hands back, and the files
// on the desktop and in the per-user folder of a private HOME.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/testing/fifo_guard.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/poll_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

namespace fs = std::filesystem;
namespace vt = platform::vandrel::testing;
using Json = nlohmann::json;

using vt::poll_event_texts;
using vt::read_file_text;

// One "ui" event, of the interface unless another source is named.
void send_ui(const char* event, const Json& data, const char* source = "qt_app") {
  vandrel_publish(source, "ui", event, data.dump().c_str());
}

// A command's standard output, or "<failed>".
std::string run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "<failed>";
  std::string out;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return ::pclose(pipe) == 0 ? out : "<failed>";
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
  return out;
}

// The events queued until the save's popup has come (a save runs on a thread
// of its own), oldest first; what came until then when it never does.
std::vector<std::string> events_until_popup() {
  std::vector<std::string> out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    bool popup = false;
    for (const std::string& e : poll_event_texts()) {
      out.push_back(e);
      popup = popup || e.find("|show_popup|") != std::string::npos;
    }
    if (popup) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

bool logged_containing(const std::string& part) {
  for (const auto& line : vt::logged())
    if (line.message.find(part) != std::string::npos) return true;
  return false;
}

class UserRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DESKTOP_DIR");
    vt::reset();
    fs::create_directories(home_.folder());
  }
  void TearDown() override { vt::reset(); }

  platform::testing::TempHome home_;
};

// The tray's "Save Tessik Folder to Desktop": the per-user folder as one
// archive on the desktop, wherever the user's desktop folder is.
TEST_F(UserRequests, TheTessikFolderIsSavedToTheDesktop) {
  struct Case {
    const char* name;
    const char* user_dirs;  // the XDG_DESKTOP_DIR line of user-dirs.dirs, or none
    const char* variable;   // $XDG_DESKTOP_DIR under HOME, or none
    const char* desktop;    // where the archive lands, under HOME
  };
  const Case cases[] = {
      {"no setting", nullptr, nullptr, "Desktop"},
      {"user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", nullptr, "Schreibtisch"},
      {"the variable", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", "Bureau", "Bureau"},
  };
  const fs::path folder = home_.folder();
  std::ofstream(folder / "services.json") << R"({"current":"Default"})";
  fs::create_directories(folder / "reports");
  std::ofstream(folder / "reports/a.json") << "report a";
  fs::create_symlink("/etc/passwd", folder / "linked");
  platform::base::testing::FifoGuard fifo({(folder / "pipe").string()});
  ASSERT_TRUE(fifo.made());
  vandrel_log(0, "test", "a line of the log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.user_dirs) std::ofstream(fs::path(home_.path()) / ".config/user-dirs.dirs") << "# made by a test\n" << c.user_dirs << "\n";
    if (c.variable) setenv("XDG_DESKTOP_DIR", (home_.path() + "/" + c.variable).c_str(), 1);
    send_ui("compress_tessik_folder", nullptr);
    EXPECT_EQ(events_until_popup(), std::vector<std::string>{R"(ui|show_popup|"log_saved_to_desktop")"});
    const std::vector<fs::path> saved = files_in(fs::path(home_.path()) / c.desktop);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].filename().string().rfind("Tessik-", 0), 0u) << saved[0];
    EXPECT_EQ(saved[0].extension(), ".gz");
    EXPECT_EQ(run("tar -tzf '" + saved[0].string() + "' | sort"),
              "Tessik/\nTessik/reports/\nTessik/reports/a.json\nTessik/services.json\nTessik/vandrel.log\n");
    EXPECT_EQ(run("tar -xzOf '" + saved[0].string() + "' Tessik/reports/a.json"), "report a");
    EXPECT_NE(run("tar -xzOf '" + saved[0].string() + "' Tessik/vandrel.log").find("a line of the log"),
              std::string::npos);
    unsetenv("XDG_DESKTOP_DIR");
  }
  EXPECT_FALSE(fifo.stepped_in()) << "the FIFO was opened";
  EXPECT_TRUE(logged_containing("Tessik/pipe (not a regular file)"));
  EXPECT_TRUE(logged_containing("Tessik/linked (not a regular file)"));
  // A second save (to user-dirs.dirs' desktop again) never replaces the first.
  send_ui("compress_tessik_folder", nullptr);
  events_until_popup();
  EXPECT_EQ(files_in(fs::path(home_.path()) / "Schreibtisch").size(), 2u);
}

TEST_F(UserRequests, ADesktopThatCannotTakeTheArchiveIsReported) {
  std::ofstream(fs::path(home_.path()) / "Desktop") << "a file where the folder would be";
  send_ui("compress_tessik_folder", nullptr);
  EXPECT_EQ(events_until_popup(), std::vector<std::string>{R"(ui|show_popup|"error_saving_log_to_desktop")"});
  EXPECT_TRUE(logged_containing("cannot save the Tessik folder to the desktop"));
}

// A path `depth` folders of 255-byte names deep below `top`, made by names
// relative to each folder (the whole path is longer than any call takes).
void make_deep_folders(const fs::path& top, int depth) {
  const std::string name(255, 'd');
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0) << i;
    const int below = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(below, 0) << i;
    fd = below;
  }
  ::close(fd);
}

// A desktop whose names cannot be looked up ends the search for a free name
// at once with the error popup; it never spins.
TEST_F(UserRequests, ADesktopWhoseNamesCannotBeLookedUpIsReported) {
  // Each folder can be made, but a file name below the last is too long.
  std::string desktop = home_.path();
  while (desktop.size() < 4080) desktop += "/" + std::string(std::min<size_t>(200, 4080 - desktop.size()), 'x');
  setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
  send_ui("compress_tessik_folder", nullptr);
  EXPECT_EQ(events_until_popup(), std::vector<std::string>{R"(ui|show_popup|"error_saving_log_to_desktop")"});
  EXPECT_TRUE(logged_containing("look for a free name"));
  unsetenv("XDG_DESKTOP_DIR");
  run("rm -rf '" + home_.path() + "'");
}

// A folder inside that cannot be read is left out and named, as a file is,
// and the rest is saved.
TEST_F(UserRequests, AFolderThatCannotBeReadIsLeftOutAndNamed) {
  std::ofstream(fs::path(home_.folder()) / "services.json") << "{}";
  make_deep_folders(home_.folder(), 16);
  send_ui("compress_tessik_folder", nullptr);
  EXPECT_EQ(events_until_popup(), std::vector<std::string>{R"(ui|show_popup|"log_saved_to_desktop")"});
  EXPECT_TRUE(logged_containing("not saved to the desktop: Tessik/ddd"));
  EXPECT_TRUE(logged_containing("File name too long"));
  const std::vector<fs::path> saved = files_in(fs::path(home_.path()) / "Desktop");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(run("tar -xzOf '" + saved[0].string() + "' Tessik/services.json"), "{}");
  // Deeper than the library's remove_all goes.
  run("rm -rf '" + home_.folder() + "'");
}

// Packing runs beside the thread that hands the request over: what the
// program asks next is answered before a long save ends.
TEST_F(UserRequests, ASaveUnderWayHoldsUpNoOtherRequest) {
  std::string noise(24 << 20, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  std::ofstream(fs::path(home_.folder()) / "big.bin", std::ios::binary) << noise;
  send_ui("compress_tessik_folder", nullptr);
  send_ui("show_referral_rq", nullptr);
  EXPECT_EQ(events_until_popup(),
            (std::vector<std::string>{"ui|show_referral|null", R"(ui|show_popup|"log_saved_to_desktop")"}));
}

// The tray's "Follow us for gifts": the desktop's opener gets the page as its
// one argument and none of the program's files (a browser it starts may
// outlive the program); without an opener, or with one that fails (no
// browser), the page is logged and the program is told, to show it.
TEST_F(UserRequests, TheSocialMediaPageOpensWithTheDesktopsOpener) {
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const fs::path bin = fs::path(home_.path()) / "bin";
  fs::create_directories(bin);
  const fs::path out = fs::path(home_.path()) / "opened";
  // A file of the program's that a child would inherit, at a number of its own.
  constexpr int kProgramFile = 200;
  ASSERT_EQ(::dup2(STDERR_FILENO, kProgramFile), kProgramFile);
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << out.string() << ".part'\n"
           << "if [ -e /proc/self/fd/" << kProgramFile << " ]; then echo 'a file of the program' >> '" << out.string()
           << ".part'; fi\nmv '" << out.string() << ".part' '" << out.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // An empty entry (the current folder) and a relative one come first: never searched.
  setenv("PATH", (":relative:" + bin.string() + ":" + saved_path).c_str(), 1);
  send_ui("show_social_media_url", nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::close(kProgramFile);
  EXPECT_EQ(read_file_text(out), "1\nhttps://www.tessik.com/follow-us\n");
  EXPECT_EQ(poll_event_texts(), std::vector<std::string>{});

  const std::vector<std::string> told{R"(ui|link_not_opened|"https://www.tessik.com/follow-us")"};
  {
    // xdg-open's answer when it finds no browser.
    std::ofstream script(bin / "xdg-open", std::ios::trunc);
    script << "#!/bin/sh\nexit 3\n";
  }
  send_ui("show_social_media_url", nullptr);
  std::vector<std::string> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.empty() && std::chrono::steady_clock::now() < until) {
    got = poll_event_texts();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(got, told);
  EXPECT_TRUE(logged_containing("xdg-open failed with code 3"));

  setenv("PATH", (home_.path() + "/nothing-here").c_str(), 1);
  send_ui("show_social_media_url", nullptr);
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_TRUE(logged_containing("no desktop opener (xdg-open) on PATH to open the maker's social-media page: "
                                "https://www.tessik.com/follow-us"));
  EXPECT_EQ(poll_event_texts(), told);
}

TEST_F(UserRequests, TheReferralRequestOpensTheReferralWindow) {
  send_ui("show_referral_rq", nullptr);
  EXPECT_EQ(poll_event_texts(), std::vector<std::string>{"ui|show_referral|null"});
}

// Only the program's own requests are answered, not what the bridge hands
// back of the stand-in's own events.
TEST_F(UserRequests, RequestsFromOtherSourcesAreNotAnswered) {
  for (const char* event : {"show_referral_rq", "compress_tessik_folder", "submit_rich_media_feedback"})
    send_ui(event, nullptr, "svclink");
  EXPECT_EQ(poll_event_texts(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(fs::path(home_.path()) / "Desktop"));
}

// The help page's request is kept in the per-user folder and answered: ""
// when kept, else the reason (the page then offers to send it by mail).
TEST_F(UserRequests, AHelpRequestIsKeptAndAnswered) {
  const Json request{{"text", "the picture is dark"}, {"attach_preview", true}, {"source", "rich_media_feedback"}};
  send_ui("submit_rich_media_feedback", request);
  EXPECT_EQ(poll_event_texts(), std::vector<std::string>{R"(ui|rich_media_feedback_result|"")"});
  const std::vector<fs::path> kept = files_in(fs::path(home_.folder()) / "help_requests");
  ASSERT_EQ(kept.size(), 1u);
  const Json stored = Json::parse(read_file_text(kept[0]), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << read_file_text(kept[0]);
  EXPECT_EQ(stored["text"], request["text"]);
  EXPECT_EQ(stored["attach_preview"], true);
  EXPECT_EQ(stored["source"], "rich_media_feedback");
  struct stat st {};
  ASSERT_EQ(::stat(kept[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(logged_containing("the picture is dark")) << "the user's words stay out of the log";
  send_ui("submit_rich_media_feedback", request);
  poll_event_texts();
  EXPECT_EQ(files_in(fs::path(home_.folder()) / "help_requests").size(), 2u) << "one file per request";

  struct Failure {
    const char* name;
    Json request;
    bool blocked;  // help_requests/ taken by a file
  };
  const Failure failures[] = {
      {"no text", Json{{"attach_preview", false}}, false},
      {"not an object", Json("the picture is dark"), false},
      {"cannot be written", request, true},
  };
  fs::remove_all(fs::path(home_.folder()) / "help_requests");
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    if (f.blocked) std::ofstream(fs::path(home_.folder()) / "help_requests") << "a file";
    send_ui("submit_rich_media_feedback", f.request);
    const std::vector<std::string> got = poll_event_texts();
    ASSERT_EQ(got.size(), 1u);
    const std::string prefix = "ui|rich_media_feedback_result|";
    ASSERT_EQ(got[0].rfind(prefix, 0), 0u) << got[0];
    const Json result = Json::parse(got[0].substr(prefix.size()));
    EXPECT_TRUE(result.is_string() && !result.get<std::string>().empty()) << got[0];
  }
}

}  // namespace
