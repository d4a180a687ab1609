// The live preview against the program itself: tessik_studio runs offscreen
// on a private HOME and the synthetic camera at the 1080p the user chose, its
// pipeline writing the shared frame memory; this process is the host of a
// real preview controller reading that memory into a QVideoSink, with its own
// bus and services-library stand-in.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controllers/preview_controller.h"
#include "controllers/testing/preview_host.h"

namespace {

using Tessik::Controls::testing::PreviewHost;

namespace fs = std::filesystem;

const std::string kMapping = "TessikFMO_preview_studio_e2e_" + std::to_string(::getpid());

// One tessik_studio process; killed if a test leaves it running.
class Studio {
 public:
  explicit Studio(const fs::path& home) : home_(home) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n > 0) exe_ = (fs::path(std::string(self, static_cast<size_t>(n))).parent_path() / "tessik_studio").string();
  }
  ~Studio() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool start() {
    const std::string out = (home_ / ("studio-" + std::to_string(++runs_) + ".out")).string();
    started_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      setenv("HOME", home_.c_str(), 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("QT_QUICK_BACKEND", "software", 1);
      setenv("TESSIK_CAMERA", "synthetic", 1);
      setenv("TESSIK_GUARD_SUFFIX", ("-preview-e2e-" + std::to_string(getppid())).c_str(), 1);
      setenv("TESSIK_FRAME_MAPPING", kMapping.c_str(), 1);
      if (!freopen(out.c_str(), "w", stdout)) _exit(126);
      dup2(1, 2);
      execl(exe_.c_str(), exe_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid_ > 0;
  }
  // When the last start forked the program: its camera cannot have begun before.
  std::chrono::steady_clock::time_point started() const { return started_; }
  // SIGINT, then the exit code (-1 when it did not end in time).
  int stop(std::chrono::seconds limit = std::chrono::seconds(60)) {
    kill(pid_, SIGINT);
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      QTest::qWait(20);
    }
    return -1;
  }

 private:
  fs::path home_;
  std::string exe_;
  pid_t pid_ = -1;
  int runs_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

class PreviewStudioE2eTest : public QObject {
  Q_OBJECT

  std::unique_ptr<PreviewHost> host_;
  fs::path home_;

 private Q_SLOTS:
  void initTestCase() {
    home_ = fs::temp_directory_path() / ("preview-studio-e2e-" + std::to_string(getpid()));
    fs::remove_all(home_);
    // The user chose 1080p in an earlier run; the services library keeps it.
    fs::create_directories(home_ / ".config" / "Tessik");
    fs::permissions(home_ / ".config" / "Tessik", fs::perms::owner_all);  // as the program makes its folder
    std::ofstream(home_ / ".config" / "Tessik" / "camera_size.json") << "[1920,1080]";
    host_ = std::make_unique<PreviewHost>();
  }
  void cleanupTestCase() {
    host_.reset();
    fs::remove_all(home_);
  }

  void previewFollowsTheProgramsFramesAndItsRestart() {
    Studio studio(home_);
    QVERIFY(studio.start());
    Tessik::Preview::PreviewOptions options;
    options.readers = Tessik::Preview::sharedMemoryReaders(kMapping);
    Tessik::Preview::PreviewController preview(nullptr, options);
    preview.initPubsub(host_->service());
    QVideoSink sink;
    std::vector<uint32_t> numbers;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::vector<QSize> sizes;
    size_t frames = 0;
    connect(&sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& f) {
      ++frames;
      if (auto n = PreviewHost::numberOf(f)) {
        numbers.push_back(*n);
        times.push_back(std::chrono::steady_clock::now());
        sizes.push_back(f.size());
      }
    });
    const QSize fullHd(1920, 1080);
    preview.vcam()->setVideoSink(&sink);

    // Opened while the program still starts: the first reads fail, then frames
    // come, at the chosen size once the camera has been put to it.
    preview.setPreviewOpened(true);
    QTRY_VERIFY_WITH_TIMEOUT(numbers.size() > 5, 90000);
    QTRY_COMPARE_WITH_TIMEOUT(sizes.back(), fullHd, 20000);
    // The chain's first frames at the new size come late and then in a rush
    // while it settles; the rate is measured after that.
    const size_t settling = numbers.size();
    QTRY_VERIFY_WITH_TIMEOUT(numbers.size() > settling + 30, 30000);
    // Then the preview follows the camera forward at the full size, however
    // long a loaded machine takes for a second of its frames.
    const size_t from = numbers.size();
    QTRY_VERIFY_WITH_TIMEOUT(numbers.size() > from + 10 && numbers.back() >= numbers[from - 1] + 30, 60000);
    for (size_t i = from; i < numbers.size(); ++i) {
      QVERIFY2(numbers[i] >= numbers[i - 1], qPrintable(QString("%1 after %2").arg(numbers[i]).arg(numbers[i - 1])));
      QCOMPARE(sizes[i], fullHd);
    }
    // The camera draws at most 30 numbers a second from its start, which came
    // after the program's; a slow machine only draws fewer (a few spare for
    // the first frame of each stream, drawn at once).
    const double running = std::chrono::duration<double>(times.back() - studio.started()).count();
    QVERIFY2(numbers.back() <= 30 * running + 5,
             qPrintable(QString("number %1 after %2 s of the program").arg(numbers.back()).arg(running)));
    const double seconds = std::chrono::duration<double>(times.back() - times[from - 1]).count();
    qInfo("%.1f numbers a second at 1920x1080", (numbers.back() - numbers[from - 1]) / seconds);

    preview.setPreviewOpened(false);
    QTRY_COMPARE_WITH_TIMEOUT(PreviewHost::lines("vandrel"),
                              (QStringList{"app.preview_active true", "app.preview_active false"}), 10000);
    const size_t closedAt = frames;
    QTest::qWait(300);
    QCOMPARE(frames, closedAt);

    // The program ends while the preview is open, then starts again.
    preview.setPreviewOpened(true);
    QTRY_VERIFY_WITH_TIMEOUT(frames > closedAt + 3, 10000);
    const int failuresBefore = PreviewHost::lines("qt").filter("failed to get vcam frame: ").size();
    const int recoveriesBefore = PreviewHost::lines("qt").filter("vcam frames read again after ").size();
    QCOMPARE(studio.stop(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(PreviewHost::lines("qt").filter("failed to get vcam frame: ").size(), failuresBefore + 1,
                              10000);
    const size_t stoppedAt = frames;
    QVERIFY(studio.start());
    QTRY_VERIFY_WITH_TIMEOUT(frames > stoppedAt + 10, 90000);
    QTRY_COMPARE_WITH_TIMEOUT(sizes.back(), fullHd, 30000);
    QCOMPARE(PreviewHost::lines("qt").filter("failed to get vcam frame: ").size(), failuresBefore + 1);
    QCOMPARE(PreviewHost::lines("qt").filter("vcam frames read again after ").size(), recoveriesBefore + 1);
    preview.setPreviewOpened(false);
    QCOMPARE(studio.stop(), 0);
  }
};

QTEST_MAIN(PreviewStudioE2eTest)
#include "preview_studio_e2e_qtest.moc"
