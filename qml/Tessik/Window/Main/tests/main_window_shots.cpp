// The main window on a real display (Xvfb with Mesa, so the mirroring shader
// and the graphical effects run), with the program's controllers:
//
//   main_window_shots --check-mirror   a two-colour frame written into the
//       shared frame memory by the real writer must show its halves swapped
//       in a grab of the preview box; exit code 0 when it does.
//   main_window_shots --check-renders  with frames committed at a camera's
//       pace, the window renders about once per frame the preview receives
//       (its layers ask for no second render); exit code 0 when it does.
//   main_window_shots --shots DIR      writes one PNG per state for a person
//       to look at (each tab, the live preview of the synthetic camera's
//       kind of frame, the left panel, the profile list, a guide page, the
//       rating, the disconnect warning, a colour-card run, camera unavailable;
//       then each popup of the popup host, grabbed from the screen's
//       bottom-right corner where it sits; then the resolution warning, the
//       referral window and the animation keyboard), the settings
//       window's tabs and the onboarding pages a first run does not show.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" main_window_shots --shots /tmp/shots
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "app/setting_window.h"
#include "bus/qt/qml_engine.h"
#include "controllers/preview_feed.h"
#include "pipeline/vcam/server.h"
#include "platform/capture/synthetic/frame_number.h"
#include "studio_rig.h"

using studio_testing::Studio;
using State = QAuthState::Enum;

namespace {

void pump(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Commits frames while it lives, each drawn by `paint` into a w x h ARGB slot,
// into the frame memory the program's preview reads (App::frameMappingName).
class Writer {
 public:
  using Paint = std::function<void(uint8_t* argb, int w, int h, uint32_t number)>;
  Writer(int w, int h, Paint paint) : paint_(std::move(paint)) {
    thread_ = std::thread([this, w, h] {
      uint32_t number = 1;
      while (!stop_.load()) {
        if (auto buffer = server_.GetBuffer(Tessik::Preview::kFrameCodeARGB, w, h)) {
          paint_(buffer.data, w, h, number++);
          server_.Commit();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
    });
  }
  ~Writer() {
    stop_.store(true);
    thread_.join();
  }
  bool ok() const { return server_.has_view(); }

 private:
  dshow::Server server_{App::frameMappingName()};
  Paint paint_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void fill(uint8_t* px, uint8_t r, uint8_t g, uint8_t b) {
  px[0] = 255;
  px[1] = r;
  px[2] = g;
  px[3] = b;
}

// Left half red, right half blue.
void twoColours(uint8_t* argb, int w, int h, uint32_t) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = argb + (size_t(y) * w + x) * 4;
      if (x < w / 2) {
        fill(px, 230, 20, 20);
      } else {
        fill(px, 20, 20, 230);
      }
    }
  }
}

// A moving gradient with the frame number drawn into it, like the synthetic camera's.
void testPicture(uint8_t* argb, int w, int h, uint32_t number) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      fill(argb + (size_t(y) * w + x) * 4, uint8_t((x + number * 4) % 256), uint8_t(y * 255 / h), 150);
    }
  }
  // The number in a light band at the top left, so a mirrored picture shows it reversed.
  std::vector<uint8_t> luma(size_t(w) * h, 16);
  platform::capture::synthetic::DrawFrameNumber(luma.data(), w, h, w, 1, number);
  for (size_t i = 0; i < luma.size(); ++i) {
    if (luma[i] > 128) fill(argb + i * 4, 250, 250, 250);
  }
}

QImage grab(QQuickWindow* window) {
  window->update();
  pump(300);
  return window->grabWindow();
}

QRect boxRect(Studio& s) {
  QQuickItem* box = s.item("videoBox");
  if (!box) return {};
  return box->mapRectToScene(QRectF(0, 0, box->width(), box->height())).toRect();
}

bool near(QColor c, int r, int g, int b) {
  return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 && std::abs(c.blue() - b) < 40;
}

int checkMirror(Studio& s) {
  Writer writer(640, 360, twoColours);
  if (!writer.ok()) {
    std::fprintf(stderr, "the frame memory cannot be written\n");
    return 2;
  }
  s.app->previewController()->setPreviewOpened(true);
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    const QImage shot = grab(s.mainWindow());
    const QRect box = boxRect(s);
    const qreal dpr = shot.devicePixelRatio();
    const QPoint left((box.left() + box.width() / 4) * dpr, box.center().y() * dpr);
    const QPoint right((box.left() + box.width() * 3 / 4) * dpr, box.center().y() * dpr);
    if (!shot.rect().contains(left) || !shot.rect().contains(right)) continue;  // not widened yet
    const QColor l = shot.pixelColor(left), r = shot.pixelColor(right);
    if (near(l, 20, 20, 230) && near(r, 230, 20, 20)) {
      std::printf("mirrored: left %s, right %s\n", qPrintable(l.name()), qPrintable(r.name()));
      return 0;
    }
    if (deadline.remainingTime() < 400) {
      std::fprintf(stderr, "not mirrored: left %s, right %s (box %d,%d %dx%d)\n", qPrintable(l.name()),
                   qPrintable(r.name()), box.x(), box.y(), box.width(), box.height());
      shot.save("mirror_check_failed.png");
    }
  }
  return 1;
}

int checkRenders(Studio& s) {
  Writer writer(640, 360, testPicture);
  if (!writer.ok()) {
    std::fprintf(stderr, "the frame memory cannot be written\n");
    return 2;
  }
  s.app->previewController()->setPreviewOpened(true);
  Tessik::Preview::VcamHandler* feed = s.app->previewController()->vcam();
  QDeadlineTimer opened(10000);
  while (feed->videoSink() == nullptr && !opened.hasExpired()) pump(50);
  if (feed->videoSink() == nullptr) {
    std::fprintf(stderr, "the preview has no video sink\n");
    return 1;
  }
  pump(1000);  // the window widened, the first frames shown
  QSignalSpy frames(feed->videoSink(), &QVideoSink::videoFrameChanged);
  QSignalSpy swaps(s.mainWindow(), &QQuickWindow::frameSwapped);
  pump(3000);
  // Each frame rendered twice would give 2; a little room for the odd
  // frame of something else.
  const double perFrame = frames.count() > 0 ? double(swaps.count()) / frames.count() : 0;
  std::printf("%lld frames received, %lld rendered: %.2f a frame\n",
              static_cast<long long>(frames.count()), static_cast<long long>(swaps.count()),
              perFrame);
  return frames.count() >= 30 && perFrame <= 1.25 ? 0 : 1;
}

// Each popup of the host in turn, as the screen shows it near the tray.
void popupShots(Studio& s, const QString& dir) {
  QObject* host = nullptr;
  for (QObject* root : qmlEngine().rootObjects()) {
    if (qobject_cast<QQuickItem*>(root)) host = root;
  }
  if (!host) {
    std::fprintf(stderr, "no popup host\n");
    return;
  }
  auto* main = s.app->windowController()->main();
  const QRect screen(main->screenX(), main->screenY(), main->screenWidth(), main->screenHeight());
  // The corner with room for the largest popup and the gap to the edges.
  const QRect corner(screen.right() - 420, screen.bottom() - 200, 420, 200);
  int n = 0;
  for (QQuickWindow* popup : host->findChildren<QQuickWindow*>()) {
    const QString id = popup->objectName();
    Q_EMIT s.app->popupController()->showPopup(id);
    pump(250);
    const QImage shot =
        popup->screen()->grabWindow(0, corner.x(), corner.y(), corner.width(), corner.height()).toImage();
    const QString path = QStringLiteral("%1/popup_%2_%3.png").arg(dir).arg(++n, 2, 10, QChar('0')).arg(id);
    shot.save(path);
    std::printf("%s (%s, %dx%d)\n", qPrintable(path), popup->isVisible() ? "shown" : "NOT SHOWN", popup->width(),
                popup->height());
    Q_EMIT s.app->popupController()->hidePopup(id);
    pump(100);
  }
  // Two at once: the later one lies over the earlier, taller one.
  Q_EMIT s.app->popupController()->showPopup("old_vcam_detected");
  pump(250);
  Q_EMIT s.app->popupController()->showPopup("log_saved_to_desktop");
  pump(250);
  const QString path = dir + "/popup_24_two_stacked.png";
  QGuiApplication::primaryScreen()->grabWindow(0, corner.x(), corner.y(), corner.width(), corner.height()).save(path);
  std::printf("%s\n", qPrintable(path));
  Q_EMIT s.app->popupController()->hidePopup("log_saved_to_desktop");
  Q_EMIT s.app->popupController()->hidePopup("old_vcam_detected");
  pump(100);
}

// The three small windows, each opened as the program opens it.
void smallWindowShots(Studio& s, const QString& dir) {
  auto* windows = s.app->windowController();
  auto save = [&](Tessik::Window::BaseWindow* window, const char* name) {
    window->open();
    pump(300);
    const QImage shot = grab(window->quickWindow());
    const QString path = dir + "/" + name + ".png";
    shot.save(path);
    std::printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
    window->close();
    pump(100);
  };
  s.app->rawController()->writePendingResolution(QStringLiteral("1920 x 1080"));
  s.settle();
  save(windows->resolutionWarning(), "window_resolution_warning");
  s.inject("auth", "user_info", {{"referral_link", "https://tessik.example/r/JANE-25"}});
  save(windows->referral(), "window_referral");
  windows->animationKeyboard()->manualOpen();
  save(windows->animationKeyboard(), "window_animation_keyboard");
}

// The settings window's tabs, with a camera offering the three sizes, two
// graphics cards and a badge with a logo; the device page's facts; the
// updates page offering, blocked and up to date.
void settingShots(Studio& s, const QString& dir) {
  using Page = Tessik::Window::QSettingPage::Enum;
  auto* setting = s.app->windowController()->setting();
  auto save = [&](const char* name) {
    const QImage shot = grab(setting->quickWindow());
    const QString path = dir + "/" + name + ".png";
    shot.save(path);
    std::printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
  };
  s.inject("raw", "raw_list",
           {{"cam",
             {{"id", "usb#vid_0c45&pid_6366"},
              {"name", "Tessik Camera - Raw"},
              {"resolutions_list", {{1280, 720}, {1920, 1080}, {3840, 2160}}}}}});
  s.app->systemController()->writeGpusJson(R"([{"id":"0","name":"Intel UHD 770"},{"id":"1","name":"NVIDIA RTX 3060"}])");
  s.app->systemController()->writeGpuId("1");
  s.inject("image_pipe", "change_custom_frame", "Black");
  s.inject("image_pipe", "name_overlay",
           {{"enabled", true},
            {"name", "Ann Example"},
            {"subtitle", "Host, Morning Show"},
            {"logo_path", "file:///home/ann/logos/morning-show-logo-2026-final.png"},
            {"position", "BR"}});
  // The grading sliders' ranges as the pipeline announces them at start.
  const auto range = [](int min, int max) { return nlohmann::json{{"current", 0}, {"min", min}, {"max", max}, {"step", 1}}; };
  s.inject("image_pipe", "color_grading_info",
           {{"curve_lift", range(-20, 20)}, {"curve_gamma", range(-30, 30)}, {"curve_gain", range(0, 100)},
            {"curve_offset", range(-10, 10)}});
  setting->open(int(Tessik::Window::QSettingPage::Enum::General));
  setting->quickWindow()->setPosition(700, 100);
  pump(300);
  save("20_setting_general");
  setting->setPage(int(Tessik::Window::QSettingPage::Enum::Advanced));
  pump(200);
  save("21_setting_advanced");
  setting->setPage(int(Tessik::Window::QSettingPage::Enum::Badge));
  pump(200);
  save("22_setting_badge");
  s.inject("sonix", "sonix_info", {{"serial_number", "TS2301A0042"}, {"fw_version", "TSK-FW-2023.11.02"}});
  s.inject("sonix", "mic_gain", {{"gain", 3}, {"gain_ena", true}, {"dc_comp_ena", false}});
  s.inject("uvc", "features", nlohmann::json::array({"exposure", "gain", "whitebalance", "zoom"}));
  s.inject("system", "system_info",
           {{"cpu_name", "Intel(R) Core(TM) i7-1165G7"}, {"system_os_version", "Windows 11 Pro 22H2"},
            {"system_mac_addr", "3C:52:82:10:AB:7E"}, {"is_vcam_installed", true}});
  s.cameraman->setDebugStats(R"({"is_running":true,"face_pos":[0.52,0.41]})");
  s.app->authController()->user()->setEmail("jane.doe@example.com");
  setting->setPage(int(Page::Tessik));
  pump(400);
  save("23_setting_tessik");
  setting->setPage(int(Page::Notification));
  pump(200);
  save("24_setting_notification");
  s.inject("system", "fw_update_available", {{"current", "2023.06.01"}, {"new", "2023.11.02"}, {"enable", true}});
  s.inject("system", "sw_update", {{"current", "1.4.0"}, {"new", "1.5.0"}, {"url", "https://www.tessik.com/download"}});
  setting->setPage(int(Page::Updates));
  pump(200);
  save("25_setting_updates_offer");
  s.inject("sonix", "mic_used", true);
  pump(200);
  save("26_setting_updates_not_ready");
  s.inject("sonix", "mic_used", false);
  s.inject("system", "fw_update_available", {{"current", "2023.11.02"}, {"new", "2023.11.02"}, {"enable", true}});
  s.inject("system", "sw_update", {{"current", "1.5.0"}, {"new", "1.5.0"}, {"url", ""}});
  pump(200);
  save("27_setting_updates_up_to_date");
  setting->close();
  pump(200);
}

// The onboarding window's pages: the requirement check running, failing and
// passed, the permission page, the connect page with its failure popup and
// the slow-processor warning. (The first-run test under Xvfb shows the
// others as a new user meets them.)
void onboardingShots(Studio& s, const QString& dir) {
  auto* auth = s.app->authController();
  auto* system = s.app->systemController();
  QQuickWindow* window = s.app->windowController()->onboarding()->quickWindow();
  auto find = [&](const char* name, QQuickItem* within) {
    return studio_testing::findItem(within ? within : window->contentItem(), QString::fromLatin1(name));
  };
  auto current = [&] { return qvariant_cast<QQuickItem*>(Studio::read(find("onboardingStack", nullptr), "currentItem")); };
  auto state = [&](State next) {
    auth->setState(int(next));
    s.settle();
    if (!window->isVisible()) window->show();
    window->setPosition(700, 100);
    pump(300);
  };
  auto save = [&](const char* name) {
    pump(200);
    const QImage shot = grab(window);
    const QString path = dir + "/" + name + ".png";
    shot.save(path);
    std::printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
  };
  auto submit = [&] { s.click(qvariant_cast<QQuickItem*>(Studio::read(current(), "submitButton"))); };
  auto skipWait = [&] { Studio::write(Studio::read(current(), "waitTimer").value<QObject*>(), "remainingTime", 0); };
  system->setSystemOsVersion(QStringLiteral("Windows 10.0.19045 x64"));
  state(State::Onboarding);
  auth->setCfgCreated(QStringLiteral("..."));
  auth->setConnectivityAvailable(-1);
  save("30_onboarding_check_running");
  auth->setCfgCreated(QStringLiteral("cannot create C:/Users/Jane/AppData/Local/Tessik: access denied"));
  auth->setConnectivityAvailable(0);
  save("31_onboarding_check_failed");
  auth->setCfgCreated(QString());
  auth->setConnectivityAvailable(1);
  save("32_onboarding_check_passed");
  // Through the videos to the connect page, with a camera that is busy.
  s.app->sonixController()->setUsage(QStringLiteral("shots"), true);
  s.click(find("continueButton", current()));
  for (int i = 0; i < 2; ++i) {
    pump(100);
    skipWait();
    submit();
  }
  pump(600);
  save("33_onboarding_connect_popup");
  s.app->sonixController()->setUsage(QStringLiteral("shots"), false);
  state(State::PermissionCheck);
  save("34_onboarding_permission");
  system->setCpuScore(420);
  state(State::Questionnaire);
  Studio::write(current(), "currentQuestionnaireIndex", 3);
  submit();
  save("35_onboarding_cpu_warning");
  state(State::Main);
  window->hide();
  pump(200);
}

int shots(Studio& s, const QString& dir) {
  QDir().mkpath(dir);
  auto save = [&](const char* name) {
    const QImage shot = grab(s.mainWindow());
    const QString path = dir + "/" + name + ".png";
    shot.save(path);
    std::printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
  };
  auto tab = [&](const char* tag) {
    Studio::write(s.find("control"), "selectedTabTag", QString::fromLatin1(tag));
    pump(100);
  };
  auto* preview = s.app->previewController();
  s.inject("raw", "raw_id", "usb#vid_0c45&pid_6366");
  s.inject("raw", "raw_available", true);
  s.inject("uvc", "uvc_info",
           {{"zoom", {{"min", 0}, {"max", 10}, {"step", 1}}},
            {"pan", {{"min", -10}, {"max", 10}, {"step", 1}}},
            {"tilt", {{"min", -10}, {"max", 10}, {"step", 1}}}});
  s.inject("raw", "resolution", nlohmann::json::array({1920, 1080}));
  s.uvc->setZoom(5);
  Q_EMIT s.app->configController()->profileInfoEvent(
      R"({"Default":{"uvc_set":{"exposure":"autoface","zoom":3}},"Studio":{"set_cameraman":{"zoom":2.5}}})");
  s.app->configController()->setProfileName("Default");
  tab("Raw");
  save("01_raw_tab");
  tab("Framing");
  save("02_framing_tab");
  tab("Detail");
  save("03_detail_tab");
  tab("Raw");
  {
    Writer writer(1280, 720, testPicture);
    preview->setPreviewOpened(true);
    pump(1500);
    save("04_live_preview_1299");
    s.inject("color_correction", "status", {{"started", true}, {"progress", 0.6}});
    for (int i = 0; i < 6; ++i) {
      s.inject("color_correction", "card",
               {{"plane",
                 {{"tl", {{"x", 0.40 + i * 0.001}, {"y", 0.30}}},
                  {"tr", {{"x", 0.58}, {"y", 0.30}}},
                  {"br", {{"x", 0.58}, {"y", 0.72}}},
                  {"bl", {{"x", 0.40}, {"y", 0.72}}}}},
                {"colors",
                 {{"coral_tree", {{"r", 200}, {"g", 110}, {"b", 90}}},
                  {"cameo", {{"r", 210}, {"g", 170}, {"b", 150}}},
                  {"gigas", {{"r", 80}, {"g", 70}, {"b", 160}}},
                  {"slate_gray", {{"r", 110}, {"g", 120}, {"b", 140}}}}}});
    }
    pump(400);
    save("05_color_card_run");
    s.inject("color_correction", "status", {{"started", false}});
    preview->setPreviewOpened(false);
    pump(300);
  }
  Q_EMIT s.app->feedback()->openRichMediaFeedback();
  pump(300);
  save("06_left_panel");
  preview->setLeftPanelOpened(false);
  pump(200);
  s.app->configController()->setProfileSelectOpened(true);
  pump(300);
  save("07_profile_list");
  s.app->configController()->setProfileSelectOpened(false);
  pump(200);
  s.app->authController()->setState(int(State::Tutorial));
  pump(300);
  save("08_guide_page_1");
  QObject* guide = s.find("guide");
  Studio::write(guide, "guideIndex", 5);
  pump(100);
  QMetaObject::invokeMethod(guide, "close");
  pump(300);
  save("09_rating");
  QMetaObject::invokeMethod(s.find("firstImpression"), "close");
  s.app->authController()->setState(int(State::Main));
  pump(200);
  s.inject("raw", "disconnect", {{"today_disconnect_number", 3}});
  pump(300);
  save("10_disconnect_popup");
  s.app->rawController()->setProperty("showDisconnectPopUp", false);
  s.app->sonixController()->setUsage("hard_reset", true);
  pump(300);
  save("11_camera_unavailable");
  s.app->sonixController()->setUsage("hard_reset", false);
  pump(200);
  popupShots(s, dir);
  smallWindowShots(s, dir);
  settingShots(s, dir);
  onboardingShots(s, dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The texts as the program draws them.
  App::installFonts();
  const QStringList args = QCoreApplication::arguments();
  studio_testing::collectWarnings();
  Studio studio;
  if (!studio.app->windowsStatus().ok()) {
    std::fprintf(stderr, "windows: %s\n", std::string(studio.app->windowsStatus().message()).c_str());
    return 2;
  }
  studio.app->authController()->setState(int(State::Main));
  studio.settle();
  studio.app->windowController()->open();
  studio.mainWindow()->setPosition(200, 100);
  pump(300);
  int code = 2;
  if (args.contains("--check-mirror")) {
    code = checkMirror(studio);
  } else if (args.contains("--check-renders")) {
    code = checkRenders(studio);
  } else if (int i = args.indexOf("--shots"); i >= 0 && i + 1 < args.size()) {
    code = shots(studio, args.at(i + 1));
  } else {
    std::fprintf(stderr,
                 "usage: main_window_shots --check-mirror | --check-renders | --shots DIR\n");
  }
  for (const QString& warning : studio_testing::warnings()) std::fprintf(stderr, "warning: %s\n", qPrintable(warning));
  return code;
}
