// The whole program on the cores given: tessik_studio with the synthetic
// camera, started on a private HOME whose store holds one profile and whose
// chosen camera size is the one measured. The camera films the portrait
// (testdata/astronaut.png, drifting, as TESSIK_SYNTHETIC_PICTURE gives it),
// so segmentation, the masked sharpener and auto-framing work on a person as
// they do for users; one extra row per size films the empty room (the test
// picture alone) and is labelled so. Per row, from one run of the program:
//   - fps: frames the program published in the shared frame memory per second;
//   - CPU: the program's CPU time over the same span (/proc/<pid>/task/*/stat)
//     without the synthetic camera's thread, as a share of one core, and how
//     busy the given cores were altogether (what is more than the program's
//     is the camera thread and other load on them);
//   - the camera thread on a line of its own: it draws and encodes the
//     pictures, which a real webcam does outside the computer, so it is moved
//     to a core outside the given ones before the warm-up;
//   - the frame latency over the span, from the program's "frame latency"
//     log lines (one per 150 frames): the smallest minimum, the mean of the
//     averages and the largest maximum;
//   - the program's CPU time per published frame against the CPU time per
//     frame of a reference doing the same frame work in this process on the
//     same cores (ReferenceChain: OpenCV and the project's model runtime,
//     each step the nodes run at their sizes, on the same pictures), as the
//     ratio, with the reference's steps in milliseconds;
//   - the threads that took the most CPU time.
// Profiles: none (every effect off), blur (the background blur alone), all
// (blur 3, sharpening 5, auto-framing at zoom 2 and grading), effects (all but
// auto-framing, as a 4K camera is mostly used). With --preview
// the program draws on the X display ($DISPLAY, e.g. under xvfb-run) and the
// bench opens its live preview with a click on the opener (xdotool).
// --check is the real-time check (scripts/bench --check): profile all at
// 1080p on the portrait, 20 s measured, no reference; it fails (exit 1) below
// 29 fps or above 50 ms of average latency.
//
//   taskset -c 2,3 env POCL_MAX_PTHREAD_COUNT=2 build/dev/bench/studio_bench
//       [--cores 2,3] [--profiles none,blur,effects,all] [--sizes 720,1080,2160]
//       [--seconds 15] [--warmup 10] [--no-empty-room] [--preview] [--keep] [--check]
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/bench/studio_bench --preview --sizes 1080
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ai/facedetector/blazeface.h"
#include "ai/facedetector/filters.h"
#include "ai/facedetector/framing_controller.h"
#include "ai/facedetector/person_crop_filter.h"
#include "ai/segmentation/person_segment.h"
#include "bench/masked_reference.h"
#include "pipeline/vcam/client.h"
#include "platform/base/testing/tree_path.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "platform/vandrel/event_log.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  std::vector<int> cores;
  std::vector<std::string> profiles{"none", "blur", "all"};
  std::vector<int> heights{720, 1080};
  int seconds = 15;
  int warmup = 10;
  bool empty_room = true;  // one more row per size: profile all without the person
  bool preview = false;
  bool keep = false;
  bool check = false;
  std::string studio = TESSIK_STUDIO_EXE;
};

// The real-time check's floor and ceiling.
constexpr double kCheckMinFps = 29.0;
constexpr double kCheckMaxLatencyMs = 50.0;
constexpr int kCheckSeconds = 20;

// What the camera films: the portrait, or the test picture alone.
enum class Scene { kPortrait, kEmptyRoom };

std::string PortraitPath() { return TESSIK_TESTDATA_DIR + "/astronaut.png"; }

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, sep);)
    if (!item.empty()) out.push_back(item);
  return out;
}

std::vector<int> AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

bool Pin(const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  o.cores = AllowedCores();
  bool seconds_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    auto next = [&]() -> std::string {
      if (!value.empty()) return value;
      return i + 1 < argc ? argv[++i] : "";
    };
    if (arg == "--cores") {
      o.cores.clear();
      for (const std::string& c : Split(next(), ',')) o.cores.push_back(std::atoi(c.c_str()));
    } else if (arg == "--profiles") {
      o.profiles = Split(next(), ',');
    } else if (arg == "--sizes") {
      o.heights.clear();
      for (const std::string& h : Split(next(), ',')) o.heights.push_back(std::atoi(h.c_str()));
    } else if (arg == "--seconds") {
      o.seconds = std::max(1, std::atoi(next().c_str()));
      seconds_given = true;
    } else if (arg == "--warmup") {
      o.warmup = std::max(0, std::atoi(next().c_str()));
    } else if (arg == "--no-empty-room") {
      o.empty_room = false;
    } else if (arg == "--check") {
      o.check = true;
    } else if (arg == "--preview") {
      o.preview = true;
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (arg == "--studio") {
      o.studio = next();
    } else if (arg.rfind("--benchmark_", 0) == 0) {
      // scripts/bench gives every benchmark program the library's options.
    } else {
      return std::nullopt;
    }
  }
  if (o.check) {
    o.profiles = {"all"};
    o.heights = {1080};
    o.empty_room = false;
    if (!seconds_given) o.seconds = kCheckSeconds;
  }
  for (const std::string& p : o.profiles)
    if (p != "none" && p != "blur" && p != "effects" && p != "all") return std::nullopt;
  for (int h : o.heights)
    if (h != 720 && h != 1080 && h != 2160) return std::nullopt;
  if (o.cores.empty()) return std::nullopt;
  return o;
}

int WidthFor(int height) { return height * 16 / 9; }

// What a profile switches on, in the units of the settings events.
struct Profile {
  bool blur = false;
  int iteration = 0;
  int edge_strength = 5;
  int sharpen_ratio = 0;  // 0 ... 10
  bool framing = false;
  int zoom = 0;
  // Grading in hundredths, as the bus carries it.
  int lift = 0, gamma = 0, gain = 0, offset = 0;
};

Profile ProfileFor(const std::string& name) {
  Profile p;
  if (name == "none") return p;
  p.blur = true;
  p.iteration = 3;
  if (name == "blur") return p;
  p.sharpen_ratio = 5;
  p.lift = 5, p.gamma = 10, p.gain = 20, p.offset = 2;
  // "effects": all but auto-framing, the case of a 4K camera.
  if (name == "effects") return p;
  p.framing = true;
  p.zoom = 2;
  return p;
}

// The settings events of a profile, as the store keeps them.
std::string ProfileSettings(const Profile& p) {
  char text[512];
  std::snprintf(text, sizeof text,
                R"({"set_blur":{"toggle":%s,"iteration":%d,"edge_strength":%d},"set_sharpen":{"ratio":%d},)"
                R"("set_cameraman":{"toggle":%s%s},)"
                R"("set_color_grading":{"curve_lift":%d,"curve_gamma":%d,"curve_gain":%d,"curve_offset":%d}})",
                p.blur ? "true" : "false", p.iteration, p.edge_strength, p.sharpen_ratio, p.framing ? "true" : "false",
                p.framing ? (R"(,"zoom":)" + std::to_string(p.zoom)).c_str() : "", p.lift, p.gamma, p.gain, p.offset);
  return text;
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// utime + stime of a /proc stat line, in clock ticks; fields after the name,
// which may hold spaces and parentheses.
std::optional<long long> StatTicks(const std::string& line) {
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(line.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

std::optional<long long> ProcessTicks(pid_t pid) {
  return StatTicks(ReadFile("/proc/" + std::to_string(pid) + "/stat"));
}

// CPU ticks by thread name (threads of one name summed).
std::map<std::string, long long> ThreadTicks(pid_t pid) {
  std::map<std::string, long long> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = ReadFile(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    if (auto ticks = StatTicks(ReadFile(task.path() / "stat"))) out[name] += *ticks;
  }
  return out;
}

// Busy and total ticks of the given cores (/proc/stat).
std::pair<long long, long long> CoreTicks(const std::vector<int>& cores) {
  std::istringstream in(ReadFile("/proc/stat"));
  long long busy = 0, total = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    const int cpu = std::atoi(name.c_str() + 3);
    if (std::find(cores.begin(), cores.end(), cpu) == cores.end()) continue;
    long long v[8] = {};
    for (long long& x : v) fields >> x;
    const long long idle = v[3] + v[4];
    const long long all = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
    busy += all - idle;
    total += all;
  }
  return {busy, total};
}

std::string LoadAverage() {
  std::string text = ReadFile("/proc/loadavg");
  const auto fields = Split(text, ' ');
  return fields.size() >= 3 ? fields[0] + " " + fields[1] + " " + fields[2] : "?";
}

// The newest frame number in the shared frame memory, 0 when none yet.
std::optional<int32_t> NewestFrame(const std::string& mapping) {
  auto client = vcam::CreateClient(mapping);
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto got = client->GetFrame();
    if (!got.ok()) return std::nullopt;
    if (got.value != nullptr) return got.value->number;
    std::this_thread::sleep_for(2ms);
  }
  return 0;
}

// The "frame latency" lines the program logged in `log` from byte `from` on,
// each over 150 frames: the smallest minimum, the mean of the averages and the
// largest maximum, in microseconds.
struct Latency {
  int lines = 0;
  double min_us = 0, average_us = 0, max_us = 0;
};

Latency LatencySince(const std::string& log, size_t from) {
  static const std::string kText = "frame latency: min/ave/max (\xC2\xB5s): ";
  Latency out;
  double sum = 0;
  for (size_t at = log.find(kText, from); at != std::string::npos; at = log.find(kText, at + 1)) {
    long long lo = 0, ave = 0, hi = 0;
    if (std::sscanf(log.c_str() + at + kText.size(), "%lld/%lld/%lld", &lo, &ave, &hi) != 3) continue;
    out.min_us = out.lines == 0 ? static_cast<double>(lo) : std::min(out.min_us, static_cast<double>(lo));
    out.max_us = std::max(out.max_us, static_cast<double>(hi));
    sum += static_cast<double>(ave);
    ++out.lines;
  }
  if (out.lines > 0) out.average_us = sum / out.lines;
  return out;
}

// The synthetic camera's streaming thread, which draws and encodes the
// pictures, by the name /proc gives it (thread names are cut to 15 bytes).
constexpr char kCameraThread[] = "synthetic_camer";

// A core for the camera thread outside the given ones, -1 when there is none.
int CameraCore(const std::vector<int>& cores) {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  for (int c = 0; c < count; ++c)
    if (std::find(cores.begin(), cores.end(), c) == cores.end()) return c;
  return -1;
}

// Moves the camera thread of `pid` to `core`: a webcam draws and encodes its
// pictures outside the computer, so the synthetic one must not take the
// program's cores from it. Threads started later begin on the program's
// cores again, so this is repeated before each measurement. Whether one moved.
bool MoveCameraThread(pid_t pid, int core) {
  if (core < 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  bool moved = false;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = ReadFile(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    if (name != kCameraThread) continue;
    const pid_t tid = static_cast<pid_t>(std::atoll(task.path().filename().c_str()));
    moved = ::sched_setaffinity(tid, sizeof set, &set) == 0 || moved;
  }
  return moved;
}

struct StudioRun {
  bool ok = false;
  std::string failure;
  double fps = 0;
  double cpu_share = 0;     // the program without the camera thread, of one core
  double camera_share = 0;  // the camera thread, of one core
  double cores_busy = 0;    // of one core, all given cores together
  double cpu_per_frame_ms = 0;     // the program without the camera thread
  double camera_per_frame_ms = 0;  // the camera thread
  int camera_core = -1;            // where the camera thread ran; -1: on the given cores
  Latency latency;
  std::vector<std::pair<std::string, double>> threads;  // name, share of one core
};

class Studio {
 public:
  Studio(const Options& options, const std::string& profile, int height, Scene scene)
      : options_(options), scene_(scene) {
    char dir[] = "/tmp/tessik-studio-bench.XXXXXX";
    home_ = ::mkdtemp(dir) ? fs::path(dir) : fs::path();
    mapping_ = "TessikFMO_studio_bench_" + std::to_string(::getpid());
    const fs::path folder = home_ / ".config/Tessik";
    WriteFile(folder / "services.json",
              R"({"profiles":{"Bench":)" + ProfileSettings(ProfileFor(profile)) +
                  R"(},"current":"Bench","preferences":{"auto_hide_preview_enabled":false},"onboarding_finished":true})"
                  "\n");
    WriteFile(folder / "camera_size.json", "[" + std::to_string(WidthFor(height)) + "," + std::to_string(height) + "]");
  }
  ~Studio() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!options_.keep && !home_.empty()) {
      std::error_code ec;
      fs::remove_all(home_, ec);
    } else if (!home_.empty()) {
      std::printf("  kept %s\n", home_.c_str());
    }
  }

  bool Start() {
    if (home_.empty()) return false;
    out_ = home_ / "studio.out";
    std::fflush(stdout);  // or the child writes this process's pending output again
    pid_ = ::fork();
    if (pid_ != 0) return pid_ > 0;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("TESSIK_CAMERA", "synthetic", 1);
    if (scene_ == Scene::kPortrait) {
      ::setenv("TESSIK_SYNTHETIC_PICTURE", PortraitPath().c_str(), 1);
    } else {
      ::unsetenv("TESSIK_SYNTHETIC_PICTURE");
    }
    ::setenv("TESSIK_GUARD_SUFFIX", ("-studio-bench-" + std::to_string(::getppid())).c_str(), 1);
    ::setenv("TESSIK_FRAME_MAPPING", mapping_.c_str(), 1);
    ::setenv("TESSIK_OPENCL_DEVICE_TYPE", "all", 0);
    ::setenv("POCL_MAX_PTHREAD_COUNT", std::to_string(options_.cores.size()).c_str(), 0);
    ::unsetenv("TESSIK_SERVICE_HOST");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    if (options_.preview) {
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::unsetenv("QT_QUICK_BACKEND");
    } else {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("QT_QUICK_BACKEND", "software", 1);
    }
    if (!std::freopen(out_.c_str(), "w", stdout)) ::_exit(126);
    ::dup2(1, 2);
    ::execl(options_.studio.c_str(), options_.studio.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // SIGINT, and SIGKILL when it has not ended within a minute.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    std::printf("  the program did not end within a minute of SIGINT; killed\n");
  }

  pid_t pid() const { return pid_; }
  const fs::path& home() const { return home_; }
  const std::string& mapping() const { return mapping_; }
  std::string Output() const { return ReadFile(out_); }
  std::string Tail(size_t bytes = 3000) const {
    const std::string text = Output();
    return text.size() > bytes ? "[...]" + text.substr(text.size() - bytes) : text;
  }

 private:
  const Options& options_;
  Scene scene_;
  fs::path home_;
  fs::path out_;
  std::string mapping_;
  pid_t pid_ = -1;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// The data of the last event of that kind the services library's stand-in
// logged (it logs what the program publishes and what it sends the program
// itself); empty when there is none.
std::optional<std::string> LastLogged(const Studio& studio, const std::string& source, const std::string& topic,
                                      const std::string& event) {
  const auto log = platform::vandrel::testing::read_event_log(
      (studio.home() / ".config/Tessik/vandrel.log").string(), studio.pid());
  std::optional<std::string> data;
  for (const auto& e : log.events)
    if (e.source == source && e.topic == topic && e.event == event) data = e.data;
  return data;
}

// Whether the program last said that its preview shows.
bool PreviewActive(const Studio& studio) {
  const auto data = LastLogged(studio, "qt_app", "app", "preview_active");
  return data && data->find("true") != std::string::npos;
}

// Opens the main window's preview with a click on the opener, the strip at
// the window's left edge (xdotool waits for the window to show).
bool OpenPreview(const Studio& studio, std::string* failure) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int clicked = std::system(
        "timeout 30 xdotool search --sync --onlyvisible --name '^Tessik$' "
        "mousemove --window %1 21 350 click 1 >/dev/null 2>&1");
    (void)clicked;  // a miss shows as no event
    if (WaitUntil([&] { return PreviewActive(studio); }, 15s)) return true;
  }
  *failure = "the preview did not open (is xdotool installed?)";
  return false;
}

StudioRun MeasureStudio(const Options& options, const std::string& profile, int height, Scene scene) {
  StudioRun run;
  Studio studio(options, profile, height, scene);
  if (!studio.Start()) {
    run.failure = "cannot start " + options.studio;
    return run;
  }
  // The first start on a machine builds the OpenCL program: minutes on pocl.
  const bool flowing = WaitUntil(
      [&] {
        if (!studio.Running()) return true;
        const auto n = NewestFrame(studio.mapping());
        return n && *n > 0;
      },
      600s);
  if (!flowing || !studio.Running()) {
    run.failure = std::string(flowing ? "the program ended" : "no frame within 10 minutes") + "\n" + studio.Tail();
    return run;
  }
  // The stored profile is applied once the camera is connected.
  if (!WaitUntil([&] { return LastLogged(studio, "svclink", "image_pipe", "set_blur").has_value(); }, 60s)) {
    run.failure = "the profile was not applied\n" + studio.Tail();
    studio.Stop();
    return run;
  }
  if (options.preview && !OpenPreview(studio, &run.failure)) {
    run.failure += "\n" + studio.Tail();
    studio.Stop();
    return run;
  }
  const int camera_core = CameraCore(options.cores);
  MoveCameraThread(studio.pid(), camera_core);
  std::this_thread::sleep_for(std::chrono::seconds(options.warmup));
  if (MoveCameraThread(studio.pid(), camera_core)) run.camera_core = camera_core;

  const long tick = ::sysconf(_SC_CLK_TCK);
  const auto t0 = Clock::now();
  const auto n0 = NewestFrame(studio.mapping());
  const auto cpu0 = ProcessTicks(studio.pid());
  const auto threads0 = ThreadTicks(studio.pid());
  const auto cores0 = CoreTicks(options.cores);
  const size_t log0 = studio.Output().size();
  std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
  const auto n1 = NewestFrame(studio.mapping());
  const auto cpu1 = ProcessTicks(studio.pid());
  const auto threads1 = ThreadTicks(studio.pid());
  const auto cores1 = CoreTicks(options.cores);
  const double span = std::chrono::duration<double>(Clock::now() - t0).count();
  run.latency = LatencySince(studio.Output(), log0);
  const bool alive = studio.Running();
  if (alive && options.preview && !PreviewActive(studio)) {
    run.failure = "the preview closed while it was measured";
    studio.Stop();
    return run;
  }
  studio.Stop();
  if (!alive || !n0 || !n1 || !cpu0 || !cpu1) {
    run.failure = "the program ended while it was measured\n" + studio.Tail();
    return run;
  }

  const double frames = static_cast<double>(*n1 - *n0);
  const auto camera0 = threads0.find(kCameraThread), camera1 = threads1.find(kCameraThread);
  const long long camera_ticks =
      camera1 == threads1.end() ? 0 : camera1->second - (camera0 == threads0.end() ? 0 : camera0->second);
  const double camera_seconds = static_cast<double>(camera_ticks) / static_cast<double>(tick);
  const double cpu_seconds = static_cast<double>(*cpu1 - *cpu0) / static_cast<double>(tick) - camera_seconds;
  run.fps = frames / span;
  run.cpu_share = cpu_seconds / span;
  run.camera_share = camera_seconds / span;
  run.camera_per_frame_ms = frames > 0 ? camera_seconds / frames * 1e3 : 0;
  const long long core_total = cores1.second - cores0.second;
  run.cores_busy = core_total > 0 ? static_cast<double>(cores1.first - cores0.first) / static_cast<double>(core_total) *
                                        static_cast<double>(options.cores.size())
                                  : 0;
  run.cpu_per_frame_ms = frames > 0 ? cpu_seconds / frames * 1e3 : 0;
  for (const auto& [name, ticks] : threads1) {
    const auto before = threads0.find(name);
    const long long used = ticks - (before == threads0.end() ? 0 : before->second);
    run.threads.emplace_back(name, static_cast<double>(used) / static_cast<double>(tick) / span);
  }
  std::sort(run.threads.begin(), run.threads.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  run.ok = true;
  return run;
}

// --- the reference chain -----------------------------------------------------

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// One Kawase pass (offset `mod`, ratio 0.83) as a filter2D kernel: the four
// corners' mean mixed into the centre, five taps (filter2D visits only the
// non-zero coefficients), edges repeated as the kernel clamps them.
cv::Mat KawaseTaps(int mod, float ratio) {
  cv::Mat k = cv::Mat::zeros(2 * mod + 1, 2 * mod + 1, CV_32F);
  for (int y : {0, 2 * mod})
    for (int x : {0, 2 * mod}) k.at<float>(y, x) = ratio / 4;
  k.at<float>(mod, mod) = 1 - ratio;
  return k;
}

// The blend of the blur node in 8 bits: per channel
// (sharp x (255 - m) + background x m + 1) >> 8, m the mask byte. The mask is
// spread to three channels first (OpenCV's vector code), so that the blend
// itself is one loop over bytes that the compiler vectorises.
void Blend8(const cv::Mat& sharp, const cv::Mat& background, const cv::Mat& mask, cv::Mat& mask3, cv::Mat& out) {
  cv::cvtColor(mask, mask3, cv::COLOR_GRAY2RGB);
  out.create(sharp.size(), sharp.type());
  cv::parallel_for_(cv::Range(0, sharp.rows), [&](const cv::Range& rows) {
    const int n = sharp.cols * 3;
    for (int y = rows.start; y < rows.end; ++y) {
      const uint8_t* s = sharp.ptr<uint8_t>(y);
      const uint8_t* b = background.ptr<uint8_t>(y);
      const uint8_t* m = mask3.ptr<uint8_t>(y);
      uint8_t* o = out.ptr<uint8_t>(y);
      for (int i = 0; i < n; ++i)
        o[i] = static_cast<uint8_t>((uint16_t(s[i]) * uint16_t(255 - m[i]) + uint16_t(b[i]) * m[i] + 1) >> 8);
    }
  });
}

// The grading kernel's curve as a table: the same function of each byte.
cv::Mat GradingTable(const Profile& p) {
  const double lift = p.lift / 100.0, gamma = p.gamma / 100.0, gain = p.gain / 100.0, offset = p.offset / 100.0;
  cv::Mat lut(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) {
    double q = std::max(0.0, i / 255.0 * (1 + gain - lift) + lift + offset);
    q = std::clamp(std::pow(q, std::max(0.0, 1 - gamma)), 0.0, 1.0);
    lut.at<uint8_t>(i) = static_cast<uint8_t>(q * 255);
  }
  return lut;
}

// One frame of the program's work as OpenCV and the project's model runtime
// do it on the host, camera bytes to NV12, each step at the size the node
// runs it, on the pictures the synthetic camera makes. Left out: the copies
// to and from the OpenCL device (a host reference has no device), the
// camera's own drawing and encoding, and the bus and GUI work.
class ReferenceChain {
 public:
  // The steps, as they are reported.
  enum Step { kDecode, kToRgb, kFacePass, kZoom, kSegment, kSmoothMask, kSharpen, kKawase, kBlend, kGrading, kNv12,
              kSteps };
  static constexpr const char* kStepNames[kSteps] = {
      "MJPG decode", "BGR to RGB", "face pass", "zoom", "segmentation", "mask smoothing",
      "masked sharpener", "Kawase x2", "8-bit blend", "grading", "NV12"};
  // Auto-framing looks for faces once more than 200 ms have passed since it
  // last looked: at `fps` frames a second, one frame in floor(0.2 fps) + 1.
  static int FacePassEvery(double fps) { return std::max(1, static_cast<int>(std::floor(0.2 * fps)) + 1); }

  ReferenceChain(const Profile& profile, int height, Scene scene, int face_pass_every)
      : profile_(profile), width_(WidthFor(height)), height_(height), face_pass_every_(face_pass_every) {
    // PersonSegment and the face detector find their models under models/.
    std::error_code ec;
    fs::current_path(TESSIK_SOURCE_DIR, ec);
    // Thirty pictures over the drift's sweep (600 frames), encoded as the
    // camera sends them.
    platform::capture::synthetic::Scene drawn;
    if (scene == Scene::kPortrait) {
      cv::Mat portrait = cv::imread(PortraitPath(), cv::IMREAD_COLOR);
      if (!portrait.empty()) drawn = platform::capture::synthetic::DriftingPictureScene(std::move(portrait));
    }
    for (int i = 0; i < 30; ++i) {
      std::vector<uint8_t> jpeg;
      cv::imencode(".jpg", platform::capture::synthetic::RenderTestPicture(i * 20, width_, height_, drawn), jpeg,
                   {cv::IMWRITE_JPEG_QUALITY, 85});
      jpegs_.push_back(std::move(jpeg));
    }
    if (profile_.blur) segmenter_ = std::make_unique<PersonSegment>();
    if (profile_.framing) {
      crop_segmenter_ = std::make_unique<PersonSegment>();
      detector_ = std::make_unique<ai::facedetector::BlazeFaceDetector>();
      framing_.set_scale(static_cast<float>(profile_.zoom / -10.0 + 1.0));
    }
    for (int k = 1; k < profile_.iteration; ++k) kawase_.push_back(KawaseTaps(k + 1, 0.83f));
    grading_ = GradingTable(profile_);
    grade_ = profile_.lift || profile_.gamma || profile_.gain || profile_.offset;
  }

  // Whether the models the profile needs loaded.
  bool ready() const {
    return (!segmenter_ || segmenter_->ready()) && (!crop_segmenter_ || crop_segmenter_->ready()) &&
           (!detector_ || detector_->interpreter());
  }

  void Frame() {
    Lap lap(this);
    cv::Mat bgr = cv::imdecode(jpegs_[frame_ % jpegs_.size()], cv::IMREAD_COLOR);
    lap(kDecode);
    cv::cvtColor(bgr, rgb_, cv::COLOR_BGR2RGB);
    lap(kToRgb);
    cv::Mat frame = rgb_;
    if (profile_.framing) {
      if (frame_ % face_pass_every_ == 0) FacePass(frame);
      lap(kFacePass);
      const auto w = framing_.step(faces_, {0.0f, 0.0f, static_cast<float>(width_), static_cast<float>(height_)});
      const cv::Rect window = cv::Rect(cv::Point(static_cast<int>(w.x1), static_cast<int>(w.y1)),
                                       cv::Point(static_cast<int>(w.x2), static_cast<int>(w.y2))) &
                              cv::Rect(0, 0, width_, height_);
      cv::resize(frame(window), zoomed_, frame.size(), 0, 0, cv::INTER_LINEAR);
      frame = zoomed_;
      lap(kZoom);
    }
    if (profile_.blur) {
      Segment(*segmenter_, frame, mask_);
      lap(kSegment);
      // The node's mask at 512 x 288: two sparse blurs of radius 18 and 12
      // (boxes of their span) and a closing of radius 3, then the frame's size.
      static const cv::Mat square7 = cv::getStructuringElement(cv::MORPH_RECT, {7, 7});
      cv::resize(mask_, smooth_, {512, 288}, 0, 0, cv::INTER_LINEAR);
      cv::blur(smooth_, blurred_, {19, 19});
      cv::blur(blurred_, smooth_, {13, 13});
      cv::dilate(smooth_, blurred_, square7);
      cv::erode(blurred_, smooth_, square7);
      cv::resize(smooth_, mask_full_, frame.size(), 0, 0, cv::INTER_LINEAR);
      lap(kSmoothMask);
      sharp_share_ += bench::SelectedShare(mask_full_, bench::kAdaptiveSharpenSelects);
      filtered_share_ +=
          bench::MaskedFilter(frame, mask_full_, bench::AdaptiveSharpenFootprint(), bench::kAdaptiveSharpenSelects, sharp_);
      lap(kSharpen);
      cv::Mat background = frame;
      for (size_t k = 0; k < kawase_.size(); ++k) {
        cv::filter2D(background, passes_[k % 2], -1, kawase_[k], cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        background = passes_[k % 2];
      }
      lap(kKawase);
      Blend8(sharp_, background, mask_full_, mask3_, blended_);
      frame = blended_;
      lap(kBlend);
    }
    if (grade_) {
      cv::LUT(frame, grading_, graded_);
      frame = graded_;
      lap(kGrading);
    }
    ToNv12(frame);
    lap(kNv12);
    ++frame_;
  }

  // CPU milliseconds per frame of each step since the last reset.
  std::vector<double> StepMs() const {
    std::vector<double> out(kSteps);
    for (int i = 0; i < kSteps; ++i) out[i] = frames_timed_ ? step_seconds_[i] / frames_timed_ * 1e3 : 0;
    return out;
  }
  void ResetSteps() {
    step_seconds_.fill(0);
    frames_timed_ = 0;
    sharp_share_ = filtered_share_ = 0;
  }
  void CountFrame() { ++frames_timed_; }
  // Over the frames since the last reset: the share of the frame the mask
  // sends to the sharpener, and the share the reference filtered.
  double sharpened_share() const { return frames_timed_ ? sharp_share_ / frames_timed_ : 0; }
  double filtered_share() const { return frames_timed_ ? filtered_share_ / frames_timed_ : 0; }
  int faces_found() const { return faces_found_; }

 private:
  // Charges the CPU time since the previous lap to a step.
  class Lap {
   public:
    explicit Lap(ReferenceChain* chain) : chain_(chain), last_(ProcessCpuSeconds()) {}
    void operator()(Step step) {
      const double now = ProcessCpuSeconds();
      chain_->step_seconds_[step] += now - last_;
      last_ = now;
    }

   private:
    ReferenceChain* chain_;
    double last_;
  };

  // PersonSegment::segment on the host: the frame to the model's picture by
  // nearest neighbour, the model, the default padding.
  void Segment(PersonSegment& segmenter, const cv::Mat& frame, cv::Mat& mask) {
    const cv::Size size(static_cast<int>(PersonSegment::kMaskWidth), static_cast<int>(PersonSegment::kMaskHeight));
    cv::resize(frame, picture_, size, 0, 0, cv::INTER_NEAREST);
    mask = segmenter.SegmentPicture(picture_);
    PersonSegment::ApplyPadding(mask, PersonSegment::PaddingExtent(static_cast<uint32_t>(frame.rows), 1));
  }

  // The face tracker's detection: the person crop filter's own segmentation,
  // its mask at the frame's size, the person's extreme points, the square crop
  // around them scaled to the face model's input, the model, the decoding and
  // the boxes mapped back to the frame.
  void FacePass(const cv::Mat& frame) {
    Segment(*crop_segmenter_, frame, crop_mask_);
    cv::resize(crop_mask_, crop_mask_full_, frame.size(), 0, 0, cv::INTER_LINEAR);
    cv::threshold(crop_mask_full_, person_, 105, 255, cv::THRESH_BINARY_INV);
    const cv::Rect r = cv::boundingRect(person_);
    const std::vector<cv::Point> extremes = {{r.x, r.y}, {r.x, r.y + r.height - 1}, {r.x, r.y},
                                             {r.x + r.width - 1, r.y}};
    const auto corners = ai::facedetector::PersonSegmentCropFilter::CropFor(width_, height_, extremes);
    const cv::Rect crop = cv::Rect(cv::Point(static_cast<int>(corners.top_left.x), static_cast<int>(corners.top_left.y)),
                                   cv::Point(static_cast<int>(corners.bottom_right.x),
                                             static_cast<int>(corners.bottom_right.y))) &
                          cv::Rect(0, 0, width_, height_);
    if (crop.empty()) return;
    ai::runtime::Tensor* input = detector_->interpreter()->input_tensor(0);
    const int side = input->dims[1];
    cv::resize(frame(crop), face_picture_, {side, side}, 0, 0, cv::INTER_NEAREST);
    cv::Mat floats(side, side, CV_32FC3, input->data);
    face_picture_.convertTo(floats, CV_32FC3, 1.0 / 255);
    if (!detector_->invoke()) return;
    std::vector<FaceDetection> detections;
    detector_->decode(detections);
    merge_.filter(detections);
    boxes_.filter(detections);
    if (detections.empty()) return;
    faces_.clear();
    for (const FaceDetection& d : detections) {
      auto x = [&](double v) { return (v * crop.width + crop.x) / width_; };
      auto y = [&](double v) { return (v * crop.height + crop.y) / height_; };
      faces_.push_back({x(d.box.x1), y(d.box.y1), x(d.box.x2), y(d.box.y2)});
    }
    ++faces_found_;
  }

  // RGB to the NV12 the shared frame memory holds.
  void ToNv12(const cv::Mat& rgb) {
    cv::cvtColor(rgb, i420_, cv::COLOR_RGB2YUV_I420);
    const int luma = width_ * height_, quarter = luma / 4;
    cv::Mat u(height_ / 2, width_ / 2, CV_8UC1, i420_.data + luma);
    cv::Mat v(height_ / 2, width_ / 2, CV_8UC1, i420_.data + luma + quarter);
    nv12_.create(height_ * 3 / 2, width_, CV_8UC1);
    std::memcpy(nv12_.data, i420_.data, static_cast<size_t>(luma));
    cv::Mat uv(height_ / 2, width_ / 2, CV_8UC2, nv12_.data + luma);
    cv::merge(std::vector<cv::Mat>{u, v}, uv);
  }

  Profile profile_;
  int width_, height_;
  int face_pass_every_;
  std::vector<std::vector<uint8_t>> jpegs_;
  std::unique_ptr<PersonSegment> segmenter_, crop_segmenter_;
  std::unique_ptr<ai::facedetector::BlazeFaceDetector> detector_;
  ai::facedetector::MergeOverlappingDetectionsFilter merge_;
  ai::facedetector::KeypointsToFaceBoxFilter boxes_;
  FramingController framing_;
  std::vector<FaceBox> faces_;
  int faces_found_ = 0;
  std::vector<cv::Mat> kawase_;
  cv::Mat grading_;
  bool grade_ = false;
  uint64_t frame_ = 0;
  std::array<double, kSteps> step_seconds_{};
  int frames_timed_ = 0;
  double sharp_share_ = 0, filtered_share_ = 0;
  cv::Mat rgb_, zoomed_, picture_, mask_, smooth_, blurred_, mask_full_, sharp_, passes_[2], blended_, graded_, i420_,
      nv12_, crop_mask_, crop_mask_full_, person_, face_picture_, mask3_;
};

struct Reference {
  bool ok = false;
  double cpu_per_frame_ms = 0;
  std::vector<double> step_ms;
  double sharpened_share = 0, filtered_share = 0;
  int face_pass_every = 0, face_passes = 0, faces_found = 0;
};

// The reference at the frame rate the program ran (which sets how often
// auto-framing looks for faces).
Reference MeasureReference(const Profile& profile, int height, Scene scene, double fps) {
  Reference out;
  out.face_pass_every = ReferenceChain::FacePassEvery(fps);
  ReferenceChain chain(profile, height, scene, out.face_pass_every);
  if (!chain.ready()) return out;
  for (int i = 0; i < 12; ++i) chain.Frame();
  chain.ResetSteps();
  constexpr int kFrames = 60;
  const double start = ProcessCpuSeconds();
  for (int i = 0; i < kFrames; ++i) {
    chain.Frame();
    chain.CountFrame();
  }
  out.cpu_per_frame_ms = (ProcessCpuSeconds() - start) / kFrames * 1e3;
  out.step_ms = chain.StepMs();
  out.sharpened_share = chain.sharpened_share();
  out.filtered_share = chain.filtered_share();
  out.face_passes = profile.framing ? (12 + kFrames + out.face_pass_every - 1) / out.face_pass_every : 0;
  out.faces_found = chain.faces_found();
  out.ok = true;
  return out;
}

std::string CoresText(const std::vector<int>& cores) {
  std::string out;
  for (int c : cores) out += (out.empty() ? "" : ",") + std::to_string(c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> parsed = Parse(argc, argv);
  if (!parsed) {
    std::fprintf(stderr,
                 "usage: studio_bench [--cores 2,3] [--profiles none,blur,effects,all]\n"
                 "       [--sizes 720,1080,2160] [--seconds N] [--warmup N] [--no-empty-room]\n"
                 "       [--preview] [--keep] [--check] [--studio path]\n");
    return 2;
  }
  const Options& options = *parsed;
  if (!Pin(options.cores)) {
    std::fprintf(stderr, "studio_bench: cannot run on cores %s\n", CoresText(options.cores).c_str());
    return 2;
  }
  if (options.preview && !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "studio_bench: --preview needs an X display (xvfb-run)\n");
    return 2;
  }
  if (!fs::exists(options.studio)) {
    std::fprintf(stderr, "studio_bench: no program at %s\n", options.studio.c_str());
    return 2;
  }
  cv::setNumThreads(static_cast<int>(options.cores.size()));
  const char* pocl = std::getenv("POCL_MAX_PTHREAD_COUNT");
  std::printf("tessik_studio on cores %s (POCL_MAX_PTHREAD_COUNT=%s), %s, %d s measured after %d s; "
              "CPU as a share of one core\n",
              CoresText(options.cores).c_str(), pocl ? pocl : std::to_string(options.cores.size()).c_str(),
              options.preview ? "preview open on the X display" : "headless", options.seconds, options.warmup);
  struct Row {
    std::string profile;
    Scene scene;
  };
  int failures = 0;
  for (int height : options.heights) {
    std::vector<Row> rows;
    for (const std::string& profile : options.profiles) rows.push_back({profile, Scene::kPortrait});
    if (options.empty_room && std::find(options.profiles.begin(), options.profiles.end(), "all") != options.profiles.end())
      rows.push_back({"all", Scene::kEmptyRoom});
    for (const Row& row : rows) {
      const std::string load_before = LoadAverage();
      const StudioRun run = MeasureStudio(options, row.profile, height, row.scene);
      const std::string load_after = LoadAverage();
      const std::string label =
          std::to_string(height) + "p " + row.profile + (row.scene == Scene::kEmptyRoom ? " (empty room: no person)" : "");
      std::printf("%s ", label.c_str());
      if (!run.ok) {
        std::printf("failed: %s\n", run.failure.c_str());
        ++failures;
        continue;
      }
      const Latency& l = run.latency;
      std::printf(" %5.1f fps  CPU %4.0f%% without the camera thread (cores busy %4.0f%%)  load %s -> %s\n", run.fps,
                  run.cpu_share * 100, run.cores_busy * 100, load_before.c_str(), load_after.c_str());
      if (l.lines > 0) {
        std::printf("          latency min/ave/max %.1f/%.1f/%.1f ms over %d reports of 150 frames\n", l.min_us / 1e3,
                    l.average_us / 1e3, l.max_us / 1e3, l.lines);
      } else {
        std::printf("          latency: no report in the span (fewer than 150 frames)\n");
      }
      const std::string where = run.camera_core >= 0 ? "on core " + std::to_string(run.camera_core)
                                                     : std::string("on the program's cores (no other core)");
      std::printf("          camera thread (%s: draws and encodes, a webcam's work) %s: %.0f%% of a core, %.1f ms a "
                  "frame; left out of the program's CPU\n",
                  kCameraThread, where.c_str(), run.camera_share * 100, run.camera_per_frame_ms);
      if (options.check) {
        std::vector<std::string> faults;
        char text[160];
        if (run.fps < kCheckMinFps) {
          std::snprintf(text, sizeof text, "%.1f fps is below %.0f", run.fps, kCheckMinFps);
          faults.push_back(text);
        }
        if (l.lines == 0) {
          faults.push_back("no frame latency was reported");
        } else if (l.average_us / 1e3 > kCheckMaxLatencyMs) {
          std::snprintf(text, sizeof text, "average latency %.1f ms is above %.0f ms", l.average_us / 1e3,
                        kCheckMaxLatencyMs);
          faults.push_back(text);
        }
        if (faults.empty()) {
          std::printf("real-time check passed: %.1f fps (at least %.0f), average latency %.1f ms (at most %.0f)\n",
                      run.fps, kCheckMinFps, l.average_us / 1e3, kCheckMaxLatencyMs);
        } else {
          std::printf("real-time check FAILED on cores %s:", CoresText(options.cores).c_str());
          for (size_t i = 0; i < faults.size(); ++i) std::printf("%s %s", i ? ";" : "", faults[i].c_str());
          std::printf("\n");
          ++failures;
        }
        continue;
      }
      const Profile profile = ProfileFor(row.profile);
      const Reference ref = MeasureReference(profile, height, row.scene, run.fps);
      if (!ref.ok) {
        std::printf("          reference: the models are missing (scripts/setup-models)\n");
        ++failures;
        continue;
      }
      std::printf("          CPU per frame %.1f ms vs reference %.1f ms: %.2fx\n", run.cpu_per_frame_ms,
                  ref.cpu_per_frame_ms, ref.cpu_per_frame_ms > 0 ? run.cpu_per_frame_ms / ref.cpu_per_frame_ms : 0.0);
      std::printf("          reference steps (CPU ms a frame):");
      for (int i = 0; i < ReferenceChain::kSteps; ++i)
        if (ref.step_ms[i] > 0.005) std::printf(" %s %.2f;", ReferenceChain::kStepNames[i], ref.step_ms[i]);
      std::printf("\n");
      if (profile.blur)
        std::printf("          the mask sends %.1f%% of the frame to the sharpener; the reference filters %.1f%%\n",
                    100 * ref.sharpened_share, 100 * ref.filtered_share);
      if (profile.framing)
        std::printf("          face pass on one frame in %d (200 ms at %.1f fps): %d of %d found a face\n",
                    ref.face_pass_every, run.fps, ref.faces_found, ref.face_passes);
      std::printf("          threads:");
      for (size_t i = 0; i < run.threads.size() && i < 8; ++i)
        std::printf(" %s %.0f%%", run.threads[i].first.c_str(), run.threads[i].second * 100);
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return failures == 0 ? 0 : 1;
}
