// tessik_studio on an X display (Xvfb), driven as a person drives it: xdotool
// finds the windows by title and clicks at places inside them, ImageMagick's
// import grabs them, and the services-library stand-in's log tells what the
// program sent. Every wait is a bounded poll.
#pragma once

#include <sys/types.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace desktop_e2e {

using namespace std::chrono_literals;

// Runs a shell command line; its standard output, or nothing when it failed.
std::optional<std::string> shell(const std::string& command);

// Polls `done` every `step` until it holds or `limit` passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = 100ms);

// A visible top-level window found by its title.
struct Window {
  std::string id;
  QRect geometry() const;  // empty when the window is gone
  QImage grab() const;     // empty when it could not be grabbed
  bool click(int x, int y) const;
};
std::optional<Window> findWindow(const std::string& title);

// The mean colour of the (2r+1)^2 pixels around (x, y); invalid outside the picture.
struct Colour {
  int r = -1, g = -1, b = -1;
  bool valid() const { return r >= 0; }
  bool near(int R, int G, int B, int tolerance = 24) const;
  std::string text() const;
};
Colour colourAt(const QImage& image, int x, int y, int radius = 2);
// The darkest pixel's brightness in `area` (the parts inside the picture).
int darkest(const QImage& shot, const QRect& area);
// How many pixels of `area` differ between the two pictures by more than a little.
int changedPixels(const QImage& a, const QImage& b, const QRect& area);

// One published event of the stand-in's log.
struct Event {
  std::string source, name, data;  // name is "topic.event"
};

// tessik_studio runs with a private HOME, the synthetic camera and its own
// frame memory; killed when a test leaves it running.
class Studio {
 public:
  explicit Studio(std::filesystem::path home);
  ~Studio();
  // Started as the README starts a first run: from the tree's root, the
  // synthetic camera showing `picture` (a path from there), drifting.
  void showPicture(std::string picture) { picture_ = std::move(picture); }
  bool start();
  // SIGINT, then the exit code (-1 when it did not end within the limit).
  int stop(std::chrono::seconds limit = 60s);
  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return home_; }
  std::string mapping() const { return mapping_; }
  // What the last run wrote to its standard output and error. When the case
  // has failed, the destructor adds it to the failures.
  std::string output() const;
  // What this run published, in order, from the stand-in's log.
  std::vector<Event> events() const;
  bool waitForEvent(const std::string& name, std::chrono::milliseconds limit = 30s, size_t atLeast = 1) const;
  size_t count(const std::string& name) const;
  // The data of each event of that name the program itself published, in order.
  std::vector<std::string> sent(const std::string& name) const;

 private:
  std::filesystem::path home_;
  std::string exe_, mapping_, picture_;
  std::string out_;  // the last run's output file
  pid_t pid_ = -1;
  pid_t logged_pid_ = -1;  // the run whose events are read, also after it ended
};

// The lines of a program's output that are QML warnings: those of a document
// (they name it, "qrc:/....qml:" or "file:....qml:"), of the engine
// ("QQml..."), and of the documents' console ("qml: ", "js: ").
std::vector<std::string> qmlWarnings(const std::string& output);

// The services library's store (services.json) in `home`; null when it is
// missing or does not parse.
nlohmann::json storedSettings(const std::filesystem::path& home);

// PNGs for a person, one per step, in $TESSIK_E2E_SHOTS or beside the test
// program, in a folder per case; each named on standard output with the time
// since the case began.
class Shots {
 public:
  explicit Shots(const std::string& folder);
  void save(const QImage& image, const std::string& name);
  std::string folder() const { return folder_.string(); }

 private:
  std::filesystem::path folder_;
  int next_ = 1;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Grabs the window until `ready` holds for the picture; the last picture
// either way. One that never got ready is kept among `shots` as "timeout".
QImage waitForShot(const Window& w, const std::function<bool(const QImage&)>& ready, std::chrono::milliseconds limit,
                   Shots& shots);

// The main window at 391: under the frame's 21 px strip a 42 px header and a
// 1 px line; the control panel's 348 px at the right of the preview opener
// strip (42 px) and a 1 px line; the profile selector 20 px down the panel, 26
// high, inside 20 px margins; its save button 98 wide at the right; the list
// popup 391 x 520 at the bottom-right corner.
namespace main_window {
constexpr int kTop = 21 + 42 + 1;
constexpr int kControlLeft = 43, kSelectorY = kTop + 20 + 13;
constexpr int kSaveLeft = 391 - 20 - 98;
inline const QPoint kSave(kSaveLeft + 49, kSelectorY);
inline const QPoint kOpener(kSaveLeft - 12, kSelectorY);
constexpr int kListTop = 640 - 520;
// The presets' grid (4 columns of 72 with 20 between, centred) starts 48 px
// down; the list rows (a 42 px title, then 62 px rows with 1 px lines between)
// under the presets' 271 px and a line.
inline const QPoint kWarmPreset(int((391 - 348) / 2.0 + 92 + 36), kListTop + 48 + 36);
inline QPoint listRow(int index) { return {391 / 2, kListTop + 272 + 43 + index * 63 + 31}; }
}  // namespace main_window

// Opens the profile list of the main window at 391, keeps it among `shots` as
// `name`, clicks `at` in it and waits for the list to close (a failure of the
// case when it does not).
void chooseInProfileList(const Window& w, Shots& shots, const std::string& name, QPoint at);

// The synthetic camera's frame number strip as it appears in `area` of a
// picture: whether its start mark reads from the left (the picture as drawn)
// or from the right (mirrored), and the number it carries.
struct Strip {
  bool found = false;
  bool mirrored = false;
  uint32_t number = 0;
};
Strip readStrip(const QImage& picture, const QRect& area);
// The same for the newest frame in the program's shared frame memory.
std::optional<Strip> readFrameMemory(const std::string& mapping);

}  // namespace desktop_e2e
