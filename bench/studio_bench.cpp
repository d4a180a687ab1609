// The whole program on the cores given: tessik_studio with the synthetic
// camera, started on a private HOME whose store holds one profile and whose
// chosen camera size is the one measured. Per profile and size it prints, from
// one run of the program:
//   - fps: frames the program published in the shared frame memory per second;
//   - CPU: the program's CPU time over the same span (/proc/<pid>/stat), as a
//     share of one core, and how busy the given cores were altogether (what
//     is more than the program's is other load on them);
//   - the program's last "frame latency" log line of the span;
//   - its CPU time per published frame against the CPU time per frame of an
//     OpenCV chain doing the same frame work in this process on the same cores
//     (MJPG decode, the 256 x 144 mask upscaled, the background blurred and
//     composited by the mask, sharpening, a grading LUT, a zoom, BGR to NV12;
//     each profile's chain does only what the profile switches on), as the
//     ratio;
//   - the threads that took the most CPU time.
// Profiles: none (every effect off), blur (the background blur alone), all
// (blur, auto-framing, grading and sharpening). With --preview the program
// draws on the X display ($DISPLAY, e.g. under xvfb-run) and the bench opens
// its live preview with a click on the opener (xdotool).
//
//   taskset -c 2,3 env POCL_MAX_PTHREAD_COUNT=2 build/dev/bench/studio_bench
//       [--cores 2,3] [--profiles none,blur,all] [--sizes 720,1080]
//       [--seconds 15] [--warmup 10] [--preview] [--keep]
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/bench/studio_bench --preview --sizes 1080
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "pipeline/vcam/client.h"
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
  bool preview = false;
  bool keep = false;
  std::string studio = TESSIK_STUDIO_EXE;
};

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
    } else if (arg == "--warmup") {
      o.warmup = std::max(0, std::atoi(next().c_str()));
    } else if (arg == "--preview") {
      o.preview = true;
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (arg == "--studio") {
      o.studio = next();
    } else {
      return std::nullopt;
    }
  }
  for (const std::string& p : o.profiles)
    if (p != "none" && p != "blur" && p != "all") return std::nullopt;
  for (int h : o.heights)
    if (h != 720 && h != 1080 && h != 2160) return std::nullopt;
  if (o.cores.empty()) return std::nullopt;
  return o;
}

int WidthFor(int height) { return height * 16 / 9; }

// The settings events of each profile, as the store keeps them.
std::string ProfileSettings(const std::string& profile) {
  const std::string off_grading =
      R"("set_color_grading":{"curve_lift":0,"curve_gamma":0,"curve_gain":0,"curve_offset":0})";
  if (profile == "none") {
    return R"({"set_blur":{"toggle":false,"iteration":0},"set_sharpen":{"ratio":0},)"
           R"("set_cameraman":{"toggle":false},)" + off_grading + "}";
  }
  if (profile == "blur") {
    return R"({"set_blur":{"toggle":true,"iteration":3,"edge_strength":5},"set_sharpen":{"ratio":0},)"
           R"("set_cameraman":{"toggle":false},)" + off_grading + "}";
  }
  return R"({"set_blur":{"toggle":true,"iteration":3,"edge_strength":5},"set_sharpen":{"ratio":2},)"
         R"("set_cameraman":{"toggle":true,"zoom":2},)"
         R"("set_color_grading":{"curve_lift":5,"curve_gamma":10,"curve_gain":20,"curve_offset":2}})";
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

std::string LastLatencyLine(const std::string& log) {
  static const std::string kText = "frame latency: min/ave/max (\xC2\xB5s): ";
  const size_t at = log.rfind(kText);
  if (at == std::string::npos) return "(none)";
  const size_t end = log.find('\n', at);
  return log.substr(at + kText.size(), end == std::string::npos ? std::string::npos : end - at - kText.size());
}

struct StudioRun {
  bool ok = false;
  std::string failure;
  double fps = 0;
  double cpu_share = 0;    // of one core
  double cores_busy = 0;   // of one core, all given cores together
  double cpu_per_frame_ms = 0;
  std::string latency;
  std::vector<std::pair<std::string, double>> threads;  // name, share of one core
};

class Studio {
 public:
  Studio(const Options& options, const std::string& profile, int height) : options_(options) {
    char dir[] = "/tmp/tessik-studio-bench.XXXXXX";
    home_ = ::mkdtemp(dir) ? fs::path(dir) : fs::path();
    mapping_ = "TessikFMO_studio_bench_" + std::to_string(::getpid());
    const fs::path folder = home_ / ".config/Tessik";
    WriteFile(folder / "services.json",
              R"({"profiles":{"Bench":)" + ProfileSettings(profile) +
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

StudioRun MeasureStudio(const Options& options, const std::string& profile, int height) {
  StudioRun run;
  Studio studio(options, profile, height);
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
  std::this_thread::sleep_for(std::chrono::seconds(options.warmup));

  const long tick = ::sysconf(_SC_CLK_TCK);
  const auto t0 = Clock::now();
  const auto n0 = NewestFrame(studio.mapping());
  const auto cpu0 = ProcessTicks(studio.pid());
  const auto threads0 = ThreadTicks(studio.pid());
  const auto cores0 = CoreTicks(options.cores);
  std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
  const auto n1 = NewestFrame(studio.mapping());
  const auto cpu1 = ProcessTicks(studio.pid());
  const auto threads1 = ThreadTicks(studio.pid());
  const auto cores1 = CoreTicks(options.cores);
  const double span = std::chrono::duration<double>(Clock::now() - t0).count();
  run.latency = LastLatencyLine(studio.Output());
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
  const double cpu_seconds = static_cast<double>(*cpu1 - *cpu0) / static_cast<double>(tick);
  run.fps = frames / span;
  run.cpu_share = cpu_seconds / span;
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

// --- the OpenCV reference chain ---------------------------------------------

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A person-shaped mask at the segmenter's size: low on an ellipse in the
// middle, high on the background.
cv::Mat PersonMask() {
  cv::Mat mask(144, 256, CV_8UC1, cv::Scalar(255));
  cv::ellipse(mask, cv::Point(128, 90), cv::Size(52, 70), 0, 0, 360, cv::Scalar(0), cv::FILLED);
  return mask;
}

// One frame of the profile's work, camera bytes to NV12.
class ReferenceChain {
 public:
  ReferenceChain(const std::string& profile, int height)
      : blur_(profile != "none"), all_(profile == "all"), width_(WidthFor(height)), height_(height) {
    cv::imencode(".jpg", platform::capture::synthetic::RenderTestPicture(1, width_, height_), jpeg_,
                 {cv::IMWRITE_JPEG_QUALITY, 85});
    mask_ = PersonMask();
    lut_ = cv::Mat(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i)
      lut_.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(255.0 * std::pow(i / 255.0, 0.9) * 1.05 + 3);
  }

  void Frame() {
    cv::Mat bgr = cv::imdecode(jpeg_, cv::IMREAD_COLOR);
    if (blur_) {
      cv::resize(mask_, mask_full_, bgr.size(), 0, 0, cv::INTER_LINEAR);
      cv::GaussianBlur(bgr, background_, cv::Size(0, 0), 4.0);
      mask_full_.convertTo(weight_bg_, CV_32F, 1.0 / 255);
      cv::subtract(cv::Scalar(1.0), weight_bg_, weight_fg_);
      cv::blendLinear(bgr, background_, weight_fg_, weight_bg_, blended_);
      bgr = blended_;
    }
    if (all_) {
      cv::GaussianBlur(bgr, soft_, cv::Size(0, 0), 1.0);
      cv::addWeighted(bgr, 1.6, soft_, -0.6, 0, bgr);
      cv::LUT(bgr, lut_, bgr);
      const cv::Rect window(width_ / 10, height_ / 10, width_ * 8 / 10, height_ * 8 / 10);
      cv::resize(bgr(window), zoomed_, bgr.size(), 0, 0, cv::INTER_LINEAR);
      bgr = zoomed_;
    }
    cv::cvtColor(bgr, i420_, cv::COLOR_BGR2YUV_I420);
    // I420 planes to NV12: the luma as it is, the two chroma planes interleaved.
    const int luma = width_ * height_, quarter = luma / 4;
    cv::Mat u(height_ / 2, width_ / 2, CV_8UC1, i420_.data + luma);
    cv::Mat v(height_ / 2, width_ / 2, CV_8UC1, i420_.data + luma + quarter);
    nv12_.create(height_ * 3 / 2, width_, CV_8UC1);
    std::memcpy(nv12_.data, i420_.data, static_cast<size_t>(luma));
    cv::Mat uv(height_ / 2, width_ / 2, CV_8UC2, nv12_.data + luma);
    cv::merge(std::vector<cv::Mat>{u, v}, uv);
  }

 private:
  bool blur_, all_;
  int width_, height_;
  std::vector<uint8_t> jpeg_;
  cv::Mat mask_, lut_, mask_full_, background_, weight_bg_, weight_fg_, blended_, soft_, zoomed_, i420_, nv12_;
};

double ReferenceCpuPerFrameMs(const std::string& profile, int height) {
  ReferenceChain chain(profile, height);
  for (int i = 0; i < 10; ++i) chain.Frame();
  constexpr int kFrames = 60;
  const double start = ProcessCpuSeconds();
  for (int i = 0; i < kFrames; ++i) chain.Frame();
  return (ProcessCpuSeconds() - start) / kFrames * 1e3;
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
                 "usage: studio_bench [--cores 2,3] [--profiles none,blur,all] [--sizes 720,1080,2160] "
                 "[--seconds N] [--warmup N] [--preview] [--keep] [--studio path]\n");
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
  int failures = 0;
  for (int height : options.heights) {
    for (const std::string& profile : options.profiles) {
      const std::string load_before = LoadAverage();
      const StudioRun run = MeasureStudio(options, profile, height);
      const std::string load_after = LoadAverage();
      std::printf("%dp %-4s ", height, profile.c_str());
      if (!run.ok) {
        std::printf("failed: %s\n", run.failure.c_str());
        ++failures;
        continue;
      }
      const double reference = ReferenceCpuPerFrameMs(profile, height);
      std::printf("%5.1f fps  CPU %4.0f%% (cores busy %4.0f%%)  latency min/ave/max (us) %s\n", run.fps,
                  run.cpu_share * 100, run.cores_busy * 100, run.latency.c_str());
      std::printf("          CPU per frame %.1f ms vs OpenCV chain %.1f ms: %.2fx  load %s -> %s\n",
                  run.cpu_per_frame_ms, reference, reference > 0 ? run.cpu_per_frame_ms / reference : 0.0,
                  load_before.c_str(), load_after.c_str());
      std::printf("          threads:");
      for (size_t i = 0; i < run.threads.size() && i < 8; ++i)
        std::printf(" %s %.0f%%", run.threads[i].first.c_str(), run.threads[i].second * 100);
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return failures == 0 ? 0 : 1;
}
