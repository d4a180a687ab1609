// The effect and virtual-camera controllers end to end: BlurController,
// ColorGradingController, OverlayController and VcamController on the Qt bus
// service as "qt_app", made before the pipeline owner builds its chain on the
// synthetic camera at 720p, as at program start; the services-library stand-in
// with its frame relay (pictures drawn by the build's tool, TESSIK_FRAME_DIR)
// and its watch on the virtual camera's readers; a reader in another process.
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/owner_road.h"
#include "pipeline/blur_node.h"
#include "pipeline/color_grading_node.h"
#include "bus/qt/pubsub_service.h"
#include "controllers/blur_controller.h"
#include "controllers/color_grading_controller.h"
#include "controllers/overlay_controller.h"
#include "controllers/vcam_controller.h"
#include "pipeline/vcam/client.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace vt = platform::vandrel::testing;
using namespace Tessik::Controls;

namespace {

struct Rig {
  BlurController* blur;
  ColorGradingController* grading;
  OverlayController* overlay;
  VcamController* vcam;
  backend::OwnerRoad* road;
  std::string mapping;
  int reader_go;  // a byte here starts the reader process
  pid_t reader;
};
Rig* rig = nullptr;

template <class Predicate>
bool TurnUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The brightest luma of the rows [top, bottom) of a frame.
int MaxLuma(const vcam::Frame& f, int top, int bottom) {
  int most = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < f.width; ++x) most = std::max<int>(most, f.pixels[static_cast<size_t>(y) * f.width + x]);
  return most;
}

// Whether `count` frames in a row of the shared frame memory satisfy `holds`,
// within 20 s; the test picture moves, so one frame proves little.
template <class Predicate>
bool FramesInARow(int count, Predicate holds) {
  auto client = vcam::CreateClient(rig->mapping);
  int32_t last = 0;
  int run = 0;
  return TurnUntil([&] {
    auto got = client->GetFrame();
    if (!got.ok() || !got.value || got.value->number == last || got.value->format != vcam::kFormatNV12) return false;
    last = got.value->number;
    run = holds(*got.value) ? run + 1 : 0;
    return run >= count;
  });
}

// The reader process: on its byte it reads frames for 2.5 s, then ends.
void RunReader(int go, const std::string& mapping) {
  char byte = 0;
  if (read(go, &byte, 1) != 1) _exit(1);
  auto client = vcam::CreateClient(mapping);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (std::chrono::steady_clock::now() < end) {
    (void)client->GetFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  _exit(0);
}

}  // namespace

class EffectsEndToEnd : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The pipeline's start records reach the controllers made before it.
  void startRecordsSetTheControllers() {
    QVERIFY(TurnUntil([] { return rig->blur->ratio() == 0.75f; }));
    QCOMPARE(rig->blur->ratio(), rig->road->backend().blur->ratio());
  }

  void editsReachTheNodes() {
    rig->blur->setProperty("ratio", 0.5);
    QVERIFY(TurnUntil([] { return rig->road->backend().blur->ratio() == 0.5f; }));
    rig->grading->setProperty("curveGain", 50.0);
    QVERIFY(TurnUntil([] { return rig->road->backend().color_grading->curve_gain() == 0.5f; }));
  }

  // The services library's own "set_blur" goes to the backend and to the
  // interface alike.
  void aSetBlurFromTheServicesLibraryReachesNodeAndController() {
    vt::inject_event("image_pipe", "set_blur", R"({"ratio":0.25})");
    QVERIFY(TurnUntil([] { return rig->road->backend().blur->ratio() == 0.25f; }));
    QVERIFY(TurnUntil([] { return rig->blur->ratio() == 0.25f; }));
  }

  // "Black" is the cinema bars: the top and bottom rows of the delivered
  // frames go black, the middle still shows the picture.
  void theBlackFrameIsShown() {
    const auto bars = [](const vcam::Frame& f) { return std::max(MaxLuma(f, 4, 76), MaxLuma(f, 644, 716)); };
    QVERIFY(FramesInARow(10, [&](const vcam::Frame& f) { return bars(f) > 100; }));
    rig->overlay->setProperty("framePath", QStringLiteral("Black"));
    QVERIFY(FramesInARow(10, [&](const vcam::Frame& f) { return bars(f) <= 24 && MaxLuma(f, 200, 500) > 100; }));
    rig->overlay->setProperty("framePath", QStringLiteral("None"));
    QVERIFY(FramesInARow(10, [&](const vcam::Frame& f) { return bars(f) > 100; }));
  }

  // A logo file that does not exist: the loader's text comes back as
  // `logoError` and the badge's logo path is emptied.
  void aMissingLogoComesBackAsAnError() {
    QSignalSpy errors(rig->overlay, &OverlayController::logoError);
    NameBadge* badge = rig->overlay->nameBadge();
    badge->setProperty("logoPath", QStringLiteral("file:///nonexistent/tessik%20logo.png"));
    QVERIFY(TurnUntil([&] { return errors.count() == 1; }));
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("Image file does not exist: /nonexistent/tessik logo.png"));
    QVERIFY(TurnUntil([&] { return badge->logoPath().isEmpty(); }));
  }

  void theRatesAreTheCamerasAndTheChains() {
    QVERIFY(TurnUntil([] { return rig->vcam->fpsInput() >= 20 && rig->vcam->fpsInput() <= 33; }));
    QVERIFY(TurnUntil([] { return rig->vcam->fpsOutput() > 0; }));
  }

  // A reader in another process makes the virtual camera used within 2 s, and
  // unused within 3 s after it ends.
  void aReaderInAnotherProcessMakesTheVirtualCameraUsed() {
    VcamController* vcam = rig->vcam;
    QVERIFY(TurnUntil([&] { return !vcam->vcamUsed(); }));  // earlier reads of this test have aged
    QCOMPARE(vcam->vcamUser(), QString());
    const char go = 1;
    QCOMPARE(write(rig->reader_go, &go, 1), ssize_t(1));
    const auto started = std::chrono::steady_clock::now();
    QVERIFY(TurnUntil([&] { return vcam->vcamUsed(); }, std::chrono::milliseconds(2000 + 1000)));
    QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::milliseconds(2000 + 1000));
    int status = 0;
    QCOMPARE(waitpid(rig->reader, &status, 0), rig->reader);
    rig->reader = -1;
    const auto ended = std::chrono::steady_clock::now();
    QVERIFY(TurnUntil([&] { return !vcam->vcamUsed(); }, std::chrono::milliseconds(3000 + 1000)));
    QVERIFY(std::chrono::steady_clock::now() - ended < std::chrono::milliseconds(3000 + 1000));
  }
};

int main(int argc, char** argv) {
  setenv("TESSIK_CAMERA", "synthetic", 1);
  platform::testing::TempHome temp_home;
  const std::string mapping = "TessikFMOTest-effects-e2e-" + std::to_string(getpid());
  // The reader is forked before any thread or OpenCL state exists.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  const pid_t reader = fork();
  if (reader == 0) {
    close(pipe_fds[1]);
    RunReader(pipe_fds[0], mapping);
  }
  close(pipe_fds[0]);

  vt::reset();
  vt::set_companion_service(true);
  int status = 0;
  {
    QGuiApplication app(argc, argv);
    // The Qt service's endpoint exists before the chain is built and the hub runs.
    Event::Center::instance()->started.store(false);
    auto service = std::make_unique<Tessik::Pubsub::Service>(Event::Endpoint::create("qt_app"), nullptr);
    auto* blur = new BlurController(&app);
    auto* grading = new ColorGradingController(&app);
    auto* overlay = new OverlayController(&app);
    auto* vcam = new VcamController(&app);
    QPointer<Tessik::Pubsub::Service> bus(service.get());
    blur->initPubsub(bus);
    grading->initPubsub(bus);
    overlay->initPubsub(bus);
    vcam->initPubsub(bus);

    backend::OwnerRoadOptions options;
    options.width = 1280;
    options.height = 720;
    options.pipeline.mapping_name = mapping;
    auto road = backend::OwnerRoad::Open(Event::Endpoint::create("backend"), options);
    if (!road.ok()) {
      std::fprintf(stderr, "the chain did not open: %s\n", std::string(road.status().message()).c_str());
      kill(reader, SIGKILL);
      waitpid(reader, nullptr, 0);
      return 1;
    }
    Rig built{blur, grading, overlay, vcam, road->get(), mapping, pipe_fds[1], reader};
    rig = &built;

    EffectsEndToEnd test;
    status = QTest::qExec(&test, argc, argv);
    if (built.reader > 0) {
      kill(built.reader, SIGKILL);
      waitpid(built.reader, nullptr, 0);
    }
    road->reset();
    service.reset();
  }
  close(pipe_fds[1]);
  return status;
}

#include "effects_e2e_qtest.moc"
