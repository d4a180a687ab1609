/*
 * Drives a desktop program from outside: it starts the binary as a child process, clicks and grabs
 * its windows through command-line tools, and judges the result from pixels and logged events.
 * Shell commands feed the window calls, whose pictures go to the colour and strip readers; waiting
 * is built on one polling loop. A run goes from start() through clicks and waits to stop(), and
 * the destructor kills and reaps a child that is still held. The event log, the output file and
 * the settings are read from disk again on each call, so a poll sees what was written since the
 * last one.
 */
#include "app/e2e/desktop.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "pipeline/vcam/client.h"
#include "platform/base/testing/tree_path.h"
#include "platform/capture/synthetic/frame_number.h"
#include "platform/vandrel/event_log.h"

namespace desktop_e2e {

namespace fs = std::filesystem;
namespace synthetic = platform::capture::synthetic;

// Success with no output gives an engaged empty string, which is why click() can test has_value()
// alone. A non-zero exit status or death by a signal gives nullopt. The pipe is drained before
// pclose(), otherwise a command with much output could block on a full pipe.
std::optional<std::string> shell(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// The condition is tested before the clock, so it runs at least once even with a zero limit. The
// limit is only looked at between calls, so a slow condition can overrun it.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
}

// Parses KEY=value lines: "WIDTH=391" splits at index 5 and yields 391. Keys not asked for are
// passed over.
QRect Window::geometry() const {
  const auto out = shell("xdotool getwindowgeometry --shell " + id);
  if (!out) return {};
  int x = 0, y = 0, w = 0, h = 0;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") x = value;
    if (key == "Y") y = value;
    if (key == "WIDTH") w = value;
    if (key == "HEIGHT") h = value;
  }
  return QRect(x, y, w, h);
}

QImage Window::grab() const {
  char path[] = "/tmp/desktop-e2e-grab-XXXXXX.png";
  // The 4 is the length of ".png", which mkstemps() must leave alone while it replaces the X's
  // before it.
  const int fd = ::mkstemps(path, 4);
  if (fd < 0) return {};
  ::close(fd);
  QImage image;
  if (shell("import -window " + id + " png:" + path)) image.load(QString::fromLocal8Bit(path), "PNG");
  ::unlink(path);
  // A failed import or load leaves the image null, and converting a null image keeps it null;
  // waitForShot() relies on that to try again.
  return image.convertToFormat(QImage::Format_RGB888);
}

// True means that xdotool ran without error, not that the program has reacted; callers wait for
// the effect separately.
bool Window::click(int x, int y) const {
  return shell("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) + " click 1")
      .has_value();
}

// The title is matched as a whole pattern, so "Tessik" does not find "Tessik - Onboarding". It
// goes into a single-quoted shell string and a regular expression, so it must hold no quote and no
// unintended pattern characters. With several matches the first id is taken.
std::optional<Window> findWindow(const std::string& title) {
  const auto out = shell("xdotool search --onlyvisible --name '^" + title + "$'");
  if (!out || out->empty()) return std::nullopt;
  return Window{out->substr(0, out->find('\n'))};
}

bool Colour::near(int R, int G, int B, int tolerance) const {
  // Without valid(), the -1 channels of a colour outside the picture would pass as near black.
  return valid() && std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance && std::abs(b - B) <= tolerance;
}

std::string Colour::text() const {
  char out[16];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", r & 255, g & 255, b & 255);
  return valid() ? out : "(outside)";
}

int darkest(const QImage& shot, const QRect& area) {
  // Stays 255 when the area lies wholly outside or the picture is null, so a "dark enough" test
  // fails then.
  int low = 255;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (shot.rect().contains(x, y)) low = std::min(low, qGray(shot.pixel(x, y)));
  return low;
}

Colour colourAt(const QImage& image, int x, int y, int radius) {
  long r = 0, g = 0, b = 0, n = 0;
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      // One pixel outside makes the whole sample invalid, rather than averaging fewer pixels.
      if (!image.rect().contains(x + dx, y + dy)) return {};
      const QColor c = image.pixelColor(x + dx, y + dy);
      r += c.red();
      g += c.green();
      b += c.blue();
      ++n;
    }
  }
  return Colour{int(r / n), int(g / n), int(b / n)};
}

int changedPixels(const QImage& a, const QImage& b, const QRect& area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!a.rect().contains(x, y) || !b.rect().contains(x, y)) {
        // A pixel missing from either picture counts as changed, so a null picture differs over
        // the full area: 120 x 26 gives 3120.
        ++n;
        continue;
      }
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      // The comparison applies to the sum of the three channel differences and adds 0 or 1:
      // 20+20+20 is not a change, 61 is.
      n += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 60;
    }
  }
  return n;
}

Studio::Studio(fs::path home) : home_(std::move(home)) {
  char self[PATH_MAX];
  // readlink() writes no terminating zero, so the path is built from the returned length. On
  // failure exe_ stays empty and start() returns false.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
  // The program is built beside this test's folder: app/ holds both.
  if (n > 0) exe_ = (fs::path(std::string(self, size_t(n))).parent_path().parent_path() / "tessik_studio").string();
  mapping_ = "TessikFMO_desktop_e2e_" + std::to_string(::getpid());
}

Studio::~Studio() {
  // stop() resets pid_ once the child is reaped, so a process id that may have been reused is not
  // signalled here.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A failed case shows what the program itself said, so a failure on a
  // machine nobody can look into still tells why.
  if (!out_.empty() && ::testing::Test::HasFailure()) {
    constexpr size_t kTail = 24000;
    std::string text = output();
    if (text.size() > kTail) text = "[...]\n" + text.substr(text.size() - kTail);
    ADD_FAILURE() << "the output of tessik_studio (" << out_ << "):\n" << text;
  }
}

// True only means that the fork worked; a failed exec shows later, as exit code 127 from stop().
// End a running child before calling this again, because pid_ is overwritten.
bool Studio::start() {
  if (exe_.empty() || !fs::exists(exe_)) return false;
  fs::create_directories(home_);
  // Named across all Studio objects: a second one on the same home keeps the
  // first one's output.
  static int runs = 0;
  out_ = (home_ / ("studio-" + std::to_string(++runs) + ".out")).string();
  const std::string& out = out_;
  const std::string suffix = "-desktop-e2e-" + std::to_string(::getpid());
  const std::string root = tessik::testing::treeRoot();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setenv("HOME", home_.c_str(), 1);
    // A real display with OpenGL: the preview's mirroring is a shader.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("QT_QUICK_BACKEND");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("TESSIK_SERVICE_HOST");
    ::setenv("TESSIK_CAMERA", "synthetic", 1);
    ::setenv("TESSIK_GUARD_SUFFIX", suffix.c_str(), 1);
    ::setenv("TESSIK_FRAME_MAPPING", mapping_.c_str(), 1);
    if (!picture_.empty()) {
      // The picture's path is relative to the tree's root. HOME and the output file are used after
      // this change of directory, so home_ has to be absolute.
      if (::chdir(root.c_str()) != 0) ::_exit(125);
      ::setenv("TESSIK_SYNTHETIC_PICTURE", picture_.c_str(), 1);
    }
    if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(126);
    ::dup2(1, 2);
    ::execl(exe_.c_str(), exe_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  logged_pid_ = pid_;
  return pid_ > 0;
}

int Studio::stop(std::chrono::seconds limit) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGINT);
  // -1 stands for "not ended yet". Death by a signal is reported as 128 plus its number, for
  // example 139 for signal 11, so it cannot be mistaken for -1.
  int code = -1;
  waitUntil(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit, 20ms);
  // After a timeout pid_ is kept, so that the destructor can still kill and reap the child.
  if (code != -1) pid_ = -1;
  return code;
}

std::string Studio::output() const {
  std::ifstream in(out_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<Event> Studio::events() const {
  std::vector<Event> out;
  for (const auto& e : platform::vandrel::testing::read_event_log((home_ / ".config/Tessik/vandrel.log").string(),
                                                                   logged_pid_).events)
    out.push_back({e.source, e.topic + "." + e.event, e.data});
  return out;
}

// Counts events from any source, while sent() takes only those of "qt_app".
size_t Studio::count(const std::string& name) const {
  size_t n = 0;
  for (const auto& e : events()) n += e.name == name;
  return n;
}

std::vector<std::string> Studio::sent(const std::string& name) const {
  std::vector<std::string> out;
  // The data is the logged text unparsed, so a JSON string keeps its quotes: "\"Studio\"".
  for (const auto& e : events())
    if (e.source == "qt_app" && e.name == name) out.push_back(e.data);
  return out;
}

std::vector<std::string> qmlWarnings(const std::string& output) {
  std::vector<std::string> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const bool document = line.find(".qml:") != std::string::npos &&
                          (line.find("qrc:/") != std::string::npos || line.find("file:") != std::string::npos);
    // rfind(prefix, 0) == 0 tests whether the line starts with the prefix.
    if (document || line.rfind("QQml", 0) == 0 || line.rfind("qml: ", 0) == 0 || line.rfind("js: ", 0) == 0) {
      out.push_back(line);
    }
  }
  return out;
}

nlohmann::json storedSettings(const fs::path& home) {
  std::ifstream in(home / ".config/Tessik/services.json");
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, a missing or half-written file gives a discarded value instead of a
  // throw; check is_object() before reading members.
  return nlohmann::json::parse(text.str(), nullptr, false);
}

// Counts from the start of the run, not from this call: to wait for a second occurrence, pass
// atLeast = 2.
bool Studio::waitForEvent(const std::string& name, std::chrono::milliseconds limit, size_t atLeast) const {
  return waitUntil([&] { return count(name) >= atLeast; }, limit);
}

Shots::Shots(const std::string& folder) {
  const char* base = std::getenv("TESSIK_E2E_SHOTS");
  if (base && *base) {
    folder_ = fs::path(base) / folder;
  } else {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    folder_ = fs::path(std::string(self, n > 0 ? size_t(n) : 0)).parent_path() / "shots" / folder;
  }
  // Empties the folder first, so two Shots with the same folder name would delete each other's
  // pictures.
  fs::remove_all(folder_);
  fs::create_directories(folder_);
}

void Shots::save(const QImage& image, const std::string& name) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%02d_", next_++);
  const fs::path path = folder_ / (prefix + name + ".png");
  image.save(QString::fromStdString(path.string()), "PNG");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::printf("[%6.1f s] %s\n", seconds, path.c_str());
  std::fflush(stdout);
}

QImage waitForShot(const Window& w, const std::function<bool(const QImage&)>& ready, std::chrono::milliseconds limit,
                   Shots& shots) {
  QImage shot;
  // A null grab is never passed to `ready`. The caller is not told of a timeout and has to test
  // the returned picture again.
  if (!waitUntil([&] { return !(shot = w.grab()).isNull() && ready(shot); }, limit, 150ms)) shots.save(shot, "timeout");
  return shot;
}

void chooseInProfileList(const Window& w, Shots& shots, const std::string& name, QPoint at) {
  using main_window::kListTop;
  const auto listOpen = [](const QImage& s) { return colourAt(s, 195, kListTop + 15).near(0x11, 0x11, 0x15, 12); };
  // If the list were already open, the wait after the click would succeed without showing that the
  // click opened it.
  ASSERT_FALSE(listOpen(w.grab())) << "the list is open already";
  ASSERT_TRUE(w.click(main_window::kOpener.x(), main_window::kOpener.y()));
  QImage shot = waitForShot(w, listOpen, 30s, shots);
  ASSERT_TRUE(listOpen(shot)) << "the list does not open";
  shots.save(shot, name);
  ASSERT_TRUE(w.click(at.x(), at.y()));
  shot = waitForShot(w, [&](const QImage& s) { return !listOpen(s); }, 30s, shots);
  ASSERT_FALSE(listOpen(shot)) << "the list stays open";
}

namespace {

// The mean brightness of the middle of one strip cell, over a luma picture.
int cellLuma(const std::vector<uint8_t>& luma, int w, int h, int index) {
  const synthetic::CellRect c = synthetic::FrameNumberCell(index, w, h);
  // Only the middle half counts, away from edges that scaling smears: a cell from 0 to 40 is read
  // from 10 to 30.
  const int x0 = c.x0 + (c.x1 - c.x0) / 4, x1 = c.x1 - (c.x1 - c.x0) / 4;
  const int y0 = c.y0 + (c.y1 - c.y0) / 4, y1 = c.y1 - (c.y1 - c.y0) / 4;
  long sum = 0, n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++n) sum += luma[size_t(y) * w + x];
  return n ? int(sum / n) : -1;
}

// Expects rows packed without padding, `w` bytes each. When the number decodes but the marks fit
// neither direction, `number` is set while `found` stays false, so check `found` first.
Strip strip(const std::vector<uint8_t>& luma, int w, int h) {
  Strip s;
  if (w < synthetic::kFrameNumberCells * 2 || h < 25) return s;
  const auto number = synthetic::DecodeFrameNumberFromLuma(luma.data(), w, h, w);
  if (!number) return s;
  // The start mark is white, black, white; the end mark black, black, white.
  // The third cell from the left is white as drawn and black when mirrored;
  // the third from the right the other way round.
  const int third = cellLuma(luma, w, h, 2);
  const int thirdFromRight = cellLuma(luma, w, h, synthetic::kFrameNumberCells - 3);
  if (third > 128 && thirdFromRight < 128) {
    s.found = true;
  } else if (third < 128 && thirdFromRight > 128) {
    s.found = true;
    s.mirrored = true;
  }
  s.number = *number;
  return s;
}

}  // namespace

Strip readStrip(const QImage& picture, const QRect& area) {
  const QImage part = picture.copy(area).convertToFormat(QImage::Format_Grayscale8);
  // QImage pads rows to 4 bytes, so a width of 873 takes 876 per line; copying row by row drops
  // the padding.
  std::vector<uint8_t> luma(size_t(part.width()) * part.height());
  for (int y = 0; y < part.height(); ++y)
    std::copy_n(part.constScanLine(y), part.width(), luma.begin() + ptrdiff_t(y) * part.width());
  return strip(luma, part.width(), part.height());
}

std::optional<Strip> readFrameMemory(const std::string& mapping) {
  auto result = vcam::CreateClient(mapping)->GetFrame();
  if (!result.ok() || !result.value || result.value->format != vcam::kFormatNV12) return std::nullopt;
  const vcam::Frame& f = *result.value;
  // NV12 starts with width x height luma bytes, and the strip needs only those: 921600 of the
  // 1382400 bytes at 1280 x 720.
  const size_t size = size_t(f.width) * f.height;
  if (f.pixels.size() < size) return std::nullopt;
  return strip(std::vector<uint8_t>(f.pixels.begin(), f.pixels.begin() + ptrdiff_t(size)), f.width, f.height);
}

}  // namespace desktop_e2e
