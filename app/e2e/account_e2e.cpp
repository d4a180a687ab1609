// A user past the onboarding, on tessik_studio's main window: a preset
// chosen, the profile renamed and saved, another one switched to and the saved
// one loaded again; the services library keeps it over a restart and applies
// it at the start; the preview shows the camera mirrored.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/e2e/desktop.h"

namespace desktop_e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using namespace main_window;
// The name field: its text is "#111115" while the selector is enabled and "#C5C5C5" while not.
const QRect kNameField(kControlLeft + 20, kTop + 20, 120, 26);
const QRect kPreviewBox(17, kTop + (640 - kTop) / 2 - 19 - 245, 873, 491);


// The stand-in's log from `offset` on: the lines of a later run.
std::string logFrom(const fs::path& home, std::streamoff offset) {
  std::ifstream in(home / ".config/Tessik/vandrel.log");
  in.seekg(offset);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Account : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("account-e2e-" + std::to_string(::getpid()));
    shots_ = std::make_unique<Shots>("account");
    fs::remove_all(home_);
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs under xvfb-run";
    ASSERT_TRUE(shell("xdotool version")) << "needs xdotool";
    // A user who finished the wizard before, with the stand-in's own first
    // profile, and who turned the disconnection warning off (a camera slow to
    // start on a busy machine counts as one, and the warning would cover the
    // profile selector).
    fs::create_directories(home_ / ".config/Tessik");
    std::ofstream(home_ / ".config/Tessik/services.json")
        << R"({"profiles":{"Default":{"uvc_set":{"exposure":"auto","whitebalance":"auto","zoom":100},)"
        << R"("set_blur":{"iteration":0,"toggle":false}}},"current":"Default",)"
        << R"("preferences":{"disconnect_warning_enabled":false},)"
        << R"("onboarding_finished":true})" << "\n";
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(home_);
  }

  QImage waitFor(const Window& w, const std::function<bool(const QImage&)>& ready,
                 std::chrono::milliseconds limit = 30s) {
    return waitForShot(w, ready, limit, *shots_);
  }

  // The main window, shown with its profile selector usable.
  Window openMain(Studio& studio) {
    std::optional<Window> found;
    EXPECT_TRUE(waitUntil([&] { return (found = findWindow("Tessik")).has_value(); }, 90s)) << studio.output();
    if (!found) return {};
    const QImage shot = waitFor(*found, [](const QImage& s) { return darkest(s, kNameField) < 60; }, 30s);
    EXPECT_LT(darkest(shot, kNameField), 60) << "the profile selector stays disabled";
    return *found;
  }

  bool saveEnabled(const QImage& s) { return colourAt(s, kSaveLeft + 5, kSelectorY, 1).near(0x11, 0x11, 0x15); }
  bool saveDisabled(const QImage& s) { return colourAt(s, kSaveLeft + 5, kSelectorY, 1).near(0xC5, 0xC5, 0xC5); }

  fs::path home_;
  std::unique_ptr<Shots> shots_;
};

TEST_F(Account, ASavedProfileIsSwitchedReloadedKeptOverARestartAndThePreviewIsMirrored) {
  Shots& shots = *shots_;
  Studio studio(home_);
  ASSERT_TRUE(studio.start());
  const Window w = openMain(studio);
  ASSERT_FALSE(w.id.empty());
  EXPECT_EQ(w.geometry().width(), 391);
  QImage shot = waitFor(w, [&](const QImage& s) { return saveDisabled(s); }, 30s);
  shots.save(shot, "main");
  const QImage defaultName = shot.copy(kNameField);

  // A preset flags the profile as edited; renamed and saved it becomes "Studio".
  ASSERT_NO_FATAL_FAILURE(chooseInProfileList(w, shots, "profile_list", kWarmPreset));
  shot = waitFor(w, [&](const QImage& s) { return saveEnabled(s); }, 30s);
  ASSERT_TRUE(saveEnabled(shot)) << "the preset does not flag the profile";
  shots.save(shot, "preset_chosen");
  ASSERT_TRUE(w.click(kNameField.left() + 30, kSelectorY));
  ASSERT_TRUE(shell("xdotool key ctrl+a BackSpace type Studio"));
  ASSERT_TRUE(shell("xdotool key Return"));
  shot = waitFor(w, [&](const QImage& s) { return saveEnabled(s); }, 30s);
  shots.save(shot, "renamed");
  ASSERT_TRUE(w.click(kSaveLeft + 49, kSelectorY));
  ASSERT_TRUE(studio.waitForEvent("config.save_profile", 30s));
  EXPECT_EQ(studio.sent("config.save_profile"), std::vector<std::string>{"\"Studio\""});
  shot = waitFor(w, [&](const QImage& s) { return saveDisabled(s); }, 30s);
  ASSERT_TRUE(saveDisabled(shot)) << "still unsaved";
  shots.save(shot, "saved");
  const QImage studioName = shot.copy(kNameField);
  ASSERT_GT(changedPixels(defaultName, studioName, studioName.rect()), 50) << "the name did not change";

  // Switched to "Default" (the list's first row), then back to "Studio" (the second).
  ASSERT_NO_FATAL_FAILURE(chooseInProfileList(w, shots, "list_with_studio", listRow(0)));
  ASSERT_TRUE(studio.waitForEvent("config.profile_name", 30s));
  shot = waitFor(w, [&](const QImage& s) { return changedPixels(defaultName, s.copy(kNameField), defaultName.rect()) < 20; });
  EXPECT_LT(changedPixels(defaultName, shot.copy(kNameField), defaultName.rect()), 20) << "Default is not shown";
  shots.save(shot, "switched_to_default");
  ASSERT_NO_FATAL_FAILURE(chooseInProfileList(w, shots, "list_again", listRow(1)));
  ASSERT_TRUE(studio.waitForEvent("config.profile_name", 30s, 2));
  shot = waitFor(w, [&](const QImage& s) { return changedPixels(studioName, s.copy(kNameField), studioName.rect()) < 20; });
  EXPECT_LT(changedPixels(studioName, shot.copy(kNameField), studioName.rect()), 20) << "Studio is not shown";
  shots.save(shot, "reloaded_studio");
  EXPECT_EQ(studio.sent("config.profile_name"), (std::vector<std::string>{"\"Default\"", "\"Studio\""}));

  // The preview opener at the window's left edge: 1299 wide, the camera's frames mirrored and live.
  ASSERT_TRUE(w.click(21, 350));
  ASSERT_TRUE(waitUntil([&] { return w.geometry().width() == 1299; }, 30s)) << w.geometry().width();
  Strip first, later;
  shot = waitFor(w, [&](const QImage& s) { return (first = readStrip(s, kPreviewBox)).found; }, 30s);
  ASSERT_TRUE(first.found) << "no numbered frame in the preview";
  EXPECT_TRUE(first.mirrored);
  const std::optional<Strip> source = readFrameMemory(studio.mapping());
  ASSERT_TRUE(source && source->found);
  EXPECT_FALSE(source->mirrored);
  shots.save(shot, "preview");
  waitFor(w, [&](const QImage& s) { return (later = readStrip(s, kPreviewBox)).found && later.number > first.number; }, 30s);
  EXPECT_GT(later.number, first.number);
  EXPECT_EQ(studio.stop(), 0);
  EXPECT_EQ(qmlWarnings(studio.output()), std::vector<std::string>{});

  // The services library keeps the profile, with the preset's settings, as the current one.
  const Json kept = storedSettings(home_);
  EXPECT_EQ(kept.value("current", ""), "Studio") << kept.dump();
  ASSERT_TRUE(kept["profiles"].contains("Studio")) << kept.dump();
  EXPECT_EQ(kept["profiles"]["Studio"]["uvc_set"]["whitebalance"], Json(3500)) << kept.dump();
  EXPECT_EQ(kept["profiles"]["Studio"]["uvc_set"]["saturation"], Json(70)) << kept.dump();
  EXPECT_TRUE(kept["profiles"].contains("Default"));

  // After a restart the program shows it, the camera gets its settings back
  // before any click, and it switches to it again.
  const auto first_run_log = static_cast<std::streamoff>(fs::file_size(home_ / ".config/Tessik/vandrel.log"));
  Studio again(home_);
  ASSERT_TRUE(again.start());
  const Window w2 = openMain(again);
  ASSERT_FALSE(w2.id.empty());
  const auto applied = [&] {
    const std::string log = logFrom(home_, first_run_log);
    return log.find(R"(method:uvc.set params:["whitebalance",3500])") != std::string::npos &&
           log.find(R"(method:uvc.set params:["saturation",70])") != std::string::npos;
  };
  EXPECT_TRUE(waitUntil(applied, 30s)) << "the profile's camera settings are not applied at start";
  EXPECT_EQ(logFrom(home_, first_run_log).find("uvc.set failed"), std::string::npos) << logFrom(home_, first_run_log);
  shot = waitFor(w2, [&](const QImage& s) { return changedPixels(studioName, s.copy(kNameField), studioName.rect()) < 20; });
  EXPECT_LT(changedPixels(studioName, shot.copy(kNameField), studioName.rect()), 20) << "Studio is not current";
  shots.save(shot, "restarted");
  ASSERT_NO_FATAL_FAILURE(chooseInProfileList(w2, shots, "list_after_restart", listRow(0)));
  ASSERT_NO_FATAL_FAILURE(chooseInProfileList(w2, shots, "list_after_restart_2", listRow(1)));
  ASSERT_TRUE(again.waitForEvent("config.profile_name", 30s, 2));
  EXPECT_EQ(again.sent("config.profile_name"), (std::vector<std::string>{"\"Default\"", "\"Studio\""}));
  EXPECT_EQ(again.stop(), 0);
  EXPECT_EQ(qmlWarnings(again.output()), std::vector<std::string>{});
  EXPECT_EQ(storedSettings(home_).value("current", ""), "Studio");
}

}  // namespace
}  // namespace desktop_e2e
