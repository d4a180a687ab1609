// The effect and virtual-camera controllers end to end: BlurController,
// CameramanController, ColorGradingController, OverlayController and VcamController on the Qt bus
// service as "qt_app", made before the pipeline owner builds its chain on the
// synthetic camera at 720p, as at program start; the services-library stand-in
// with its frame and animation relays (pictures and animations written by the
// build's tools, TESSIK_FRAME_DIR, TESSIK_ANIMATION_DIR)
// and its watch on the virtual camera's readers; a reader in another process.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/owner_road.h"
#include "backend/testing/pipeline_parts.h"
#include "pipeline/blur_node.h"
#include "pipeline/cameraman_filter.h"
#include "pipeline/color_grading_node.h"
#include "bus/qt/pubsub_service.h"
#include "bus/qt/testing/services_calls.h"
#include "controllers/blur_controller.h"
#include "controllers/cameraman_controller.h"
#include "controllers/color_grading_controller.h"
#include "controllers/overlay_controller.h"
#include "controllers/slider_range.h"
#include "controllers/vcam_controller.h"
#include "pipeline/vcam/client.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace vt = platform::vandrel::testing;
using namespace Tessik::Controls;
using Tessik::Pubsub::testing::TurnUntil;
using backend::testing::PipelineParts;

namespace {

struct Rig {
  BlurController* blur;
  CameramanController* cameraman;
  ColorGradingController* grading;
  OverlayController* overlay;
  VcamController* vcam;
  backend::OwnerRoad* road;
  Tessik::Pubsub::Service* bus;
  std::string mapping;
  int reader_go;  // a byte here starts the reader process
  pid_t reader;
};
Rig* rig = nullptr;

// The brightest luma of the rows [top, bottom) of a frame.
int MaxLuma(const vcam::Frame& f, int top, int bottom) {
  int most = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < f.width; ++x) most = std::max<int>(most, f.pixels[static_cast<size_t>(y) * f.width + x]);
  return most;
}

// White pixels of the rows [top, bottom) and columns [left, right) of a
// frame that stand out from their column in the rows `above` and `below`: the
// picture there (a ramp across, a square) is the same up and down a column and
// never that bright over its darker part, so only something drawn over it counts.
int WhiteOverThePicture(const vcam::Frame& f, int left, int right, int top, int bottom, int above, int below) {
  const auto at = [&](int x, int y) { return int(f.pixels[static_cast<size_t>(y) * f.width + x]); };
  int white = 0;
  for (int x = left; x < right; ++x) {
    const int column = std::max(at(x, above), at(x, below));
    for (int y = top; y < bottom; ++y) white += at(x, y) >= 200 && at(x, y) - column > 40;
  }
  return white;
}

// Strongly blue pixels (NV12 chroma U > 170, V < 110) of the box [left, right)
// x [top, bottom), counted per 2 x 2 chroma sample.
int BlueSamples(const vcam::Frame& f, int left, int right, int top, int bottom) {
  const uint8_t* uv = f.pixels.data() + static_cast<size_t>(f.width) * f.height;
  int blue = 0;
  for (int y = top / 2; y < bottom / 2; ++y)
    for (int x = left / 2; x < right / 2; ++x) {
      const uint8_t* s = uv + static_cast<size_t>(y) * f.width + 2 * x;
      blue += s[0] > 170 && s[1] < 110;
    }
  return blue;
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

// The reader process: on its first byte it reads frames every 30 ms until a
// second byte (or the end of the pipe), then ends.
void RunReader(int go, const std::string& mapping) {
  char byte = 0;
  if (read(go, &byte, 1) != 1) _exit(1);
  if (fcntl(go, F_SETFL, fcntl(go, F_GETFL) | O_NONBLOCK) != 0) _exit(1);
  auto client = vcam::CreateClient(mapping);
  for (;;) {
    (void)client->GetFrame();
    const ssize_t n = read(go, &byte, 1);
    if (n == 1 || n == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  _exit(0);
}

}  // namespace

class EffectsEndToEnd : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The pipeline's start records reach the controllers made before it: the
  // current values and the sliders' ranges.
  void startRecordsSetTheControllers() {
    struct Expected {
      const char* what;
      std::function<double()> got;
      double want;
    };
    const auto range = [](QObject* controller, const char* property) {
      return controller->property(property).value<SliderRange*>();
    };
    std::vector<Expected> table = {
        {"blur iteration", [] { return rig->blur->iteration(); }, 3},
        {"blur edgeStrength", [] { return rig->blur->edgeStrength(); }, 5},
        {"blur ratio", [] { return rig->blur->ratio(); }, 0.75},
        {"cameraman zoom", [] { return rig->cameraman->zoom(); }, -70},
        {"cameraman speed", [] { return rig->cameraman->speed(); }, 3},
        {"cameraman offsetY", [] { return rig->cameraman->offsetY(); }, -2},
        {"cameraman offsetX", [] { return rig->cameraman->offsetX(); }, 0},
    };
    struct Range {
      QObject* controller;
      const char* property;
      double min, max, step;
    };
    const Range ranges[] = {
        {rig->blur, "iterationRange", 0, 8, 1},          {rig->blur, "edgeStrengthRange", 0, 10, 1},
        {rig->blur, "ratioRange", 0, 1, 0.01},           {rig->cameraman, "zoomRange", 0, 6, 0.05},
        {rig->cameraman, "speedRange", 0.1, 5, 0.05},    {rig->cameraman, "offsetYRange", -10, 10, 0.05},
        {rig->grading, "curveGainRange", 0, 100, 1},     {rig->grading, "curveGammaRange", -30, 30, 1},
        {rig->grading, "curveLiftRange", -20, 20, 1},    {rig->grading, "curveOffsetRange", -10, 10, 1},
    };
    for (const Range& r : ranges) {
      QVERIFY2(range(r.controller, r.property), r.property);
      table.push_back({r.property, [=] { return range(r.controller, r.property)->min(); }, r.min});
      table.push_back({r.property, [=] { return range(r.controller, r.property)->max(); }, r.max});
      table.push_back({r.property, [=] { return range(r.controller, r.property)->step(); }, r.step});
    }
    const auto matches = [](const Expected& e) { return std::abs(e.got() - e.want) < 1e-6; };
    TurnUntil([&] { return std::all_of(table.begin(), table.end(), matches); });
    for (const Expected& e : table)
      QVERIFY2(matches(e), qPrintable(QStringLiteral("%1: %2, not %3").arg(e.what).arg(e.got()).arg(e.want)));
    QCOMPARE(rig->blur->ratio(), PipelineParts::blur(rig->road->backend())->ratio());
  }

  void editsReachTheNodes() {
    rig->blur->setProperty("iteration", 6);
    QVERIFY(TurnUntil([] { return PipelineParts::blur(rig->road->backend())->iteration() == 6; }));
    rig->blur->setProperty("ratio", 0.5);
    QVERIFY(TurnUntil([] { return PipelineParts::blur(rig->road->backend())->ratio() == 0.5f; }));
    rig->grading->setProperty("curveGain", 50.0);
    QVERIFY(TurnUntil([] { return PipelineParts::color_grading(rig->road->backend())->curve_gain() == 0.5f; }));
  }

  // The auto-framing zoom in the node's units, and the statistics request
  // answered by the pipeline.
  void theAutoFramingZoomAndStatistics() {
    rig->cameraman->setProperty("zoom", 3.0);
    QVERIFY(TurnUntil([] { return PipelineParts::cameraman(rig->road->backend())->scale() == 0.699999988079071f; }));
    QTimer* stats = rig->cameraman->findChild<QTimer*>(QStringLiteral("cameramanDebugStatsTimer"));
    QVERIFY(stats);
    stats->setInterval(100);  // its 5 s made short
    QVERIFY2(TurnUntil([] { return rig->cameraman->debugStats().contains(QStringLiteral("is_running")); }),
             qPrintable(rig->cameraman->debugStats()));
  }

  // The services library's own "set_blur" goes to the backend and to the
  // interface alike.
  void aSetBlurFromTheServicesLibraryReachesNodeAndController() {
    vt::inject_event("image_pipe", "set_blur", R"({"ratio":0.25})");
    QVERIFY(TurnUntil([] { return PipelineParts::blur(rig->road->backend())->ratio() == 0.25f; }));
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

  // An enabled badge with a name draws it in the lower left corner of the
  // delivered frames; switched off, the corner is the picture again. The
  // grading is taken back first: its gain whitens much of the picture.
  void anEnabledBadgeWithANameMarksItsCorner() {
    rig->grading->setProperty("curveGain", 0.0);
    QVERIFY(TurnUntil([] { return PipelineParts::color_grading(rig->road->backend())->curve_gain() == 0.0f; }));
    // The name's rows at 720p, and a clear row above and below them.
    const auto corner = [](const vcam::Frame& f) { return WhiteOverThePicture(f, 60, 1000, 565, 645, 560, 650); };
    QVERIFY(FramesInARow(10, [&](const vcam::Frame& f) { return corner(f) < 50; }));
    NameBadge* badge = rig->overlay->nameBadge();
    badge->setProperty("name", QStringLiteral("Tessik Studio Name Badge"));
    badge->setProperty("enabled", true);
    QVERIFY(FramesInARow(10, [&](const vcam::Frame& f) { return corner(f) > 1000; }));
    badge->setProperty("enabled", false);
    QVERIFY(FramesInARow(10, [&](const vcam::Frame& f) { return corner(f) < 50; }));
  }

  // A key of the animation keyboard, ("animation", "show") with its name from
  // the interface, plays that animation (thumbs_up: a blue thumb) in the
  // middle of the delivered frames once; then the picture is back.
  void anAnimationKeyPlaysInTheMiddleOfTheFrame() {
    const auto middle = [](const vcam::Frame& f) { return BlueSamples(f, 560, 720, 280, 440); };
    QVERIFY(FramesInARow(10, [&](const vcam::Frame& f) { return middle(f) < 100; }));
    rig->bus->publishEvent("animation", "show", "thumbs_up");
    QVERIFY(FramesInARow(5, [&](const vcam::Frame& f) { return middle(f) > 2000; }));
    QVERIFY(FramesInARow(10, [&](const vcam::Frame& f) { return middle(f) < 100; }));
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

  // The watchdogs' rates of the camera and of the chain reach the controller:
  // it shows the last one the backend sent, and every period's count is of
  // frames that really passed, so all of them together never count more
  // than the camera handed over.
  void theRatesAreTheCamerasAndTheChains() {
    const auto rates = [](const char* event) {
      std::vector<int> out;
      for (const auto& e : vt::published())
        if (e.topic == "image_pipe" && e.event == event) out.push_back(nlohmann::json::parse(e.data).get<int>());
      return out;
    };
    std::vector<int> in, out;
    const auto shown = [&] {
      in = rates("fps_input");
      out = rates("fps_output");
      return in.size() >= 3 && out.size() >= 3 && rig->vcam->fpsInput() == in.back() &&
             rig->vcam->fpsOutput() == out.back() && in.back() > 0 && out.back() > 0;
    };
    QVERIFY2(TurnUntil(shown, std::chrono::seconds(60)),
             qPrintable(QStringLiteral("fps_input %1 shown %2, fps_output %3 shown %4")
                            .arg(QString::fromStdString(nlohmann::json(in).dump()))
                            .arg(rig->vcam->fpsInput())
                            .arg(QString::fromStdString(nlohmann::json(out).dump()))
                            .arg(rig->vcam->fpsOutput())));
    const uint64_t frames = rig->road->frames_in();  // read after the rates it bounds
    for (const std::vector<int>* r : {&in, &out}) {
      uint64_t sum = 0;
      for (int rate : *r) {
        QVERIFY2(rate >= 0, qPrintable(QString::fromStdString(nlohmann::json(*r).dump())));
        sum += uint64_t(rate);
      }
      QVERIFY2(sum <= frames, qPrintable(QStringLiteral("%1 for %2 camera frames")
                                             .arg(QString::fromStdString(nlohmann::json(*r).dump()))
                                             .arg(frames)));
    }
  }

  // A reader in another process makes the virtual camera used, and unused
  // again after it ends: the stand-in's watch asks about once a second and
  // calls a fetch under 2 s old fresh, and its answer reaches the controller
  // through the backend's loop and the Qt service's poll. How soon is the
  // watch's rule, checked on its own test clock (the companion's tests); here
  // the times are only reported, since a loaded machine runs those loops late.
  void aReaderInAnotherProcessMakesTheVirtualCameraUsed() {
    using std::chrono::milliseconds;
    constexpr milliseconds kGenerous(30000);
    const auto since = [](std::chrono::steady_clock::time_point start) {
      return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    };
    VcamController* vcam = rig->vcam;
    QVERIFY(TurnUntil([&] { return !vcam->vcamUsed(); }, kGenerous));  // earlier reads of this test have aged
    QCOMPARE(vcam->vcamUser(), QString());
    const char go = 1;
    QCOMPARE(write(rig->reader_go, &go, 1), ssize_t(1));
    const auto started = std::chrono::steady_clock::now();
    QVERIFY(TurnUntil([&] { return vcam->vcamUsed(); }, kGenerous));
    const milliseconds used = since(started);
    QCOMPARE(write(rig->reader_go, &go, 1), ssize_t(1));  // the reader's last fetch, then its end
    int status = 0;
    QCOMPARE(waitpid(rig->reader, &status, 0), rig->reader);
    rig->reader = -1;
    const auto ended = std::chrono::steady_clock::now();
    QVERIFY(TurnUntil([&] { return !vcam->vcamUsed(); }, kGenerous));
    const milliseconds unused = since(ended);
    qInfo("used after %lld ms, unused %lld ms after the reader ended", static_cast<long long>(used.count()),
          static_cast<long long>(unused.count()));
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
    auto* cameraman = new CameramanController(&app);
    auto* grading = new ColorGradingController(&app);
    auto* overlay = new OverlayController(&app);
    auto* vcam = new VcamController(&app);
    QPointer<Tessik::Pubsub::Service> bus(service.get());
    blur->initPubsub(bus);
    cameraman->initPubsub(bus);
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
    Rig built{blur, cameraman, grading, overlay, vcam, road->get(), service.get(), mapping, pipe_fds[1], reader};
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
