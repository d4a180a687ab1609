// A new user's first run of tessik_studio on a display: the onboarding window
// page by page, the main window's tutorial over the live preview, the rating,
// then the main window; a second start opens the main window at once. The
// synthetic camera shows the portrait the README's first run gives it, and
// the frames other programs receive are searched for its face: auto-framing
// zooms on it and follows it, the blur keeps it sharp and the background
// blurred in every frame, and the settings show where it is.
// Clicks land where the windows' layouts put their buttons; each step waits
// for what the window shows (a button's fill, a page's title area, a popup's
// background) or for the event the step sends.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/e2e/desktop.h"
#include "app/e2e/output_frames.h"
#include "platform/base/testing/tree_path.h"
#include "platform/capture/synthetic/synthetic_camera.h"

namespace desktop_e2e {
namespace {

namespace fs = std::filesystem;
namespace synthetic = platform::capture::synthetic;
using Json = nlohmann::json;

// The onboarding window: 391 wide (782 on the virtual-camera page), 640 high;
// under the frame's 21 px strip with the close dot, a 42 px header and a 1 px
// line above the page stack, which has margins of 25 at the left, right and
// bottom. Every page's bottom button is 52 high.
constexpr int kContentTop = 21;
// The README's first run: the synthetic camera shows this portrait.
constexpr char kPortrait[] = "testdata/astronaut.png";
constexpr int kPageLeft = 25, kPageTop = kContentTop + 42 + 1;
constexpr int kButtonY = 640 - 25 - 26;
const QRect kTitleArea(kPageLeft, kPageTop + 81, 341, 72);

// The button fills: ready, and waiting (or not yet allowed).
bool enabledFill(const Colour& c) { return c.near(0x11, 0x11, 0x15, 6); }
bool disabledFill(const Colour& c) { return c.near(0xCE, 0xCE, 0xCF, 6); }

// A video page holds its button back for 3 s from its creation. A grab that
// ended this soon after the click that made the page lies inside that wait
// (the rest of the 3 s allows for a timer firing a little early).
constexpr std::chrono::milliseconds kSurelyCounting(2500);


// Another page is shown: its title area differs from the one before and
// holds text (a picture grabbed while the window redraws may be blank).
bool newPage(const QImage& before, const QImage& now) {
  return (before.isNull() || changedPixels(before, now, kTitleArea) > 200) && darkest(now, kTitleArea) < 60 &&
         colourAt(now, 200, 20).near(255, 255, 255, 8);
}

// The main window in the tutorial: 1299 wide with the preview; the preview
// box 873 x 491, 19 px above the middle of the area under the header, left of
// the preview's close strip and the control panel.
constexpr int kMainWide = 1299;
const QRect kPreviewBox(17, kPageTop + (640 - kPageTop) / 2 - 19 - 245, 873, 491);

// The guide's six pages, 340 wide, 4 px from the window's right edge, placed
// in the window's content (under the frame's strip, 619 high).
struct GuidePage {
  int y, height;
};
constexpr int kContentHeight = 640 - kContentTop;
const GuidePage kGuide[6] = {{kContentTop + 42 + 4, 269},   {kContentTop + 42 + 270, 300},
                             {kContentTop + 42 + 310, 255}, {kContentTop + 42 + 110, 220},
                             {kContentTop + 42 + 350, 220}, {kContentTop + kContentHeight - 190 - 8, 190}};
constexpr int kGuideX = kMainWide - 344;
// The next arrow: the right half of the 110 x 30 navigator 38 px from the
// page's right and 19 px from its bottom.
QPoint guideNext(const GuidePage& p) { return {kGuideX + 340 - 38 - 10, p.y + p.height - 19 - 15}; }
// A point of the blue "Guide" button (100 x 30, 19 px from the left and bottom).
QPoint guideButton(const GuidePage& p) { return {kGuideX + 19 + 50, p.y + p.height - 19 - 5}; }

// The main window drawn: its header white, the profile name's text dark.
bool painted(const QImage& s) {
  return colourAt(s, 200, kContentTop + 10).near(255, 255, 255, 8) && darkest(s, QRect(s.width() - 348 + 20, kPageTop + 20, 120, 26)) < 60;
}

// The rating popup, 340 x 350, 4 px from the right and 30 px from the bottom.
constexpr int kRatingX = kMainWide - 340 - 4, kRatingY = kContentTop + kContentHeight - 350 - 30;

// The main window at 391: the control panel's tabs, the switch in the title
// band of a tab's first section (its track "#4489F2" while on, "#111115"
// while off, where neither its knob nor its label lies), the profile's save
// button and the header's Help.
const QPoint kRawTab(90, 152), kFramingTab(184, 152), kDetailTab(264, 152);
// The Raw tab's exposure row: its Auto segment, selected ("#111115").
bool rawTabShown(const QImage& s) { return colourAt(s, 280, 241, 1).near(0x11, 0x11, 0x15, 6); }
const QPoint kSectionSwitch(173, 195);
const QPoint kHelp(311, kContentTop + 20);
bool switchOn(const QImage& s) { return colourAt(s, kSectionSwitch.x() - 1, kSectionSwitch.y() + 6, 0).near(0x44, 0x89, 0xF2, 12); }
bool switchOff(const QImage& s) { return colourAt(s, kSectionSwitch.x() - 1, kSectionSwitch.y() + 6, 0).near(0x11, 0x11, 0x15, 12); }
// The help page in the left panel, at 1299: its text area and its Submit
// button, with a point of its fill left of the label ("#111115" once there is
// text, "#CECECF" before).
const QPoint kHelpText(195, 395), kSubmit(195, 543), kSubmitFill(60, 543);
bool submitEnabled(const QImage& s) { return colourAt(s, kSubmitFill.x(), kSubmitFill.y()).near(0x11, 0x11, 0x15, 6); }
bool submitDisabled(const QImage& s) { return colourAt(s, kSubmitFill.x(), kSubmitFill.y()).near(0xCE, 0xCE, 0xCF, 6); }

// The data of the last event of that name the program published, when it is
// a JSON object; an empty object otherwise.
Json lastSent(const Studio& studio, const std::string& name) {
  const std::vector<std::string> sent = studio.sent(name);
  const Json data = sent.empty() ? Json() : Json::parse(sent.back(), nullptr, false);
  return data.is_object() ? data : Json::object();
}

// The auto-framing's state, which the settings show, as the pipeline sends it.
constexpr char kStats[] = "image_pipe.cameraman_debug_stats";
// The settings button at the header's right.
const QPoint kSettings(391 - 20 - 10, kContentTop + 21);
// Framed, the face is this many times the side it has in the camera's picture.
constexpr double kZoomed = 1.8;
// Blurred, the background keeps at most this part of its detail; the
// segmentation may leave a thing beside the person sharp for a frame or two.
constexpr double kBlurred = 0.7;

// The data of the last event of that name, from any publisher.
std::string lastEvent(const Studio& studio, const std::string& name) {
  std::string data;
  for (const auto& e : studio.events())
    if (e.name == name) data = e.data;
  return data;
}

// Where the auto-framing's state puts the face, "(x, y)" in the camera's
// picture taken as 1 wide; none for "No face detected" or anything else.
std::optional<double> facePosition(const Json& stats) {
  const std::string where = stats.is_object() ? stats.value("face_pos", "") : "";
  double x = 0, y = 0;
  if (std::sscanf(where.c_str(), "(%lf, %lf)", &x, &y) != 2 || x <= 0 || x >= 1 || y <= 0 || y >= 1) return std::nullopt;
  return x;
}

// Auto-framing and the blur, as other programs receive them: frame after
// frame the face zoomed on and near the middle across, as sharp as the camera
// gives it (`sharp`, framed before the blur), the background beside it
// blurred; for as long as it takes the portrait to move a good part of its
// drift, which the pipeline's state reports, so that a crop standing still
// would lose the middle.
void framedAndBlurred(const Studio& studio, OutputFrames& frames, Shots& shots, const FramedFace& plain,
                      const FramedFace& sharp, size_t statsBefore) {
  // Frames made before the blur came on may still be on their way.
  std::optional<FramedFace> f;
  if (!waitUntil(
          [&] { return (f = frames.nextWithFace()) && f->backgroundDetail() < sharp.backgroundDetail() * kBlurred; },
          60s)) {
    shots.save(frames.last().picture(), "frame_fault");
    FAIL() << "the background stays sharp";
  }
  double lowest = 1, highest = 0;
  int checked = 0;
  std::string fault;
  std::vector<double> face, background;  // each frame's detail, of the sharp frame's
  std::vector<double> across;            // where the face is in each frame
  const bool moved = waitUntil(
      [&] {
        f = frames.next();
        if (!f) return false;
        const std::string frame = "frame " + std::to_string(++checked) + ": ";
        if (f->face.empty()) {
          fault = frame + "no face";
        } else if (f->side() < kZoomed * plain.side()) {
          fault = frame + "no zoom on the face, its side " + std::to_string(f->side());
        } else if (std::abs(f->centreX() - 0.5) > 0.2) {
          fault = frame + "the crop does not follow the face, at " + std::to_string(f->centreX());
        } else if (f->faceDetail() < sharp.faceDetail() * 0.6) {
          fault = frame + "the face is blurred: " + std::to_string(f->faceDetail()) + " of " +
                  std::to_string(sharp.faceDetail());
        } else if (f->backgroundDetail() > sharp.backgroundDetail() * kBlurred) {
          fault = frame + "the background is sharp: " + std::to_string(f->backgroundDetail()) + " of " +
                  std::to_string(sharp.backgroundDetail());
        }
        if (!fault.empty()) return true;
        across.push_back(f->centreX());
        face.push_back(f->faceDetail() / sharp.faceDetail());
        background.push_back(f->backgroundDetail() / sharp.backgroundDetail());
        size_t seen = 0;
        for (const auto& e : studio.events()) {
          if (e.name != kStats || ++seen <= statsBefore) continue;
          if (const auto x = facePosition(Json::parse(e.data, nullptr, false))) {
            lowest = std::min(lowest, *x);
            highest = std::max(highest, *x);
          }
        }
        return checked >= 8 && highest - lowest >= 0.1;
      },
      60s, 0ms);
  if (!fault.empty()) shots.save(frames.last().picture(), "frame_fault");
  ASSERT_EQ(fault, "");
  ASSERT_FALSE(across.empty()) << "no frames for other programs";
  EXPECT_TRUE(moved) << "the portrait did not move in " << checked << " frames (the face between " << lowest
                     << " and " << highest << ")";
  shots.save(frames.last().picture(), "frame_blurred");
  std::sort(across.begin(), across.end());
  std::sort(face.begin(), face.end());
  std::sort(background.begin(), background.end());
  std::printf("framing and blur checked in %d frames: the face between %.3f and %.3f across in the camera's "
              "picture, %.3f-%.3f in the frames; detail of the sharp frame's: the face %.2f-%.2f, the background "
              "%.2f-%.2f (median %.2f)\n",
              checked, lowest, highest, across.front(), across.back(), face.front(), face.back(), background.front(),
              background.back(), background[background.size() / 2]);
  std::fflush(stdout);
}

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("first-run-e2e-" + std::to_string(::getpid()));
    shots_ = std::make_unique<Shots>("first_run");
    fs::remove_all(home_);
    ASSERT_TRUE(std::getenv("DISPLAY")) << "runs under xvfb-run";
    ASSERT_TRUE(shell("xdotool version")) << "needs xdotool";
    ASSERT_TRUE(shell("import -version")) << "needs ImageMagick's import";
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(home_);
  }

  // Waits for the window and grabs it until `ready` holds for the picture.
  QImage waitFor(const Window& w, const std::function<bool(const QImage&)>& ready,
                 std::chrono::milliseconds limit = 30s) {
    return waitForShot(w, ready, limit, *shots_);
  }

  // Clicks the button that leads to the next page; that page is made after this.
  bool clickOn(const Window& w, int x, int y) {
    clicked_ = std::chrono::steady_clock::now();
    return w.click(x, y);
  }

  // One video page: its countdown keeps the button back, then a click moves on.
  // The held-back fill is only checked on a first grab that surely fell inside
  // the countdown; a busy machine may grab the page later than that.
  void videoPage(const Window& w, Shots& shots, const QImage& before, const std::string& name) {
    QImage shot = waitFor(w, [&](const QImage& s) { return newPage(before, s); });
    const auto sinceClick =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked_);
    ASSERT_TRUE(newPage(before, shot)) << name << ": the page did not change";
    if (sinceClick < kSurelyCounting) {
      EXPECT_TRUE(disabledFill(colourAt(shot, 45, kButtonY))) << name << ": the countdown holds the button back";
    } else {
      std::printf("%s: first grab %lld ms after the click, maybe past the countdown; its fill is not checked\n",
                  name.c_str(), static_cast<long long>(sinceClick.count()));
      std::fflush(stdout);
    }
    shots.save(shot, name);
    shot = waitFor(w, [&](const QImage& s) { return enabledFill(colourAt(s, 45, kButtonY)); }, 30s);
    ASSERT_TRUE(enabledFill(colourAt(shot, 45, kButtonY))) << name << ": " << colourAt(shot, 45, kButtonY).text();
    ASSERT_TRUE(clickOn(w, 195, kButtonY));
    last_ = shot;
  }

  fs::path home_;
  std::unique_ptr<Shots> shots_;
  QImage last_;
  std::chrono::steady_clock::time_point clicked_;
};

TEST_F(FirstRun, WizardTutorialAndRatingEndInMainAndASecondStartOpensMain) {
  Shots& shots = *shots_;
  Studio studio(home_);
  studio.showPicture(kPortrait);
  ASSERT_TRUE(studio.start());
  OutputFrames frames(studio.mapping());
  ASSERT_TRUE(frames.ready()) << "models/ is missing: run scripts/setup";

  // The requirement check, ticked by the stand-in's answers.
  std::optional<Window> onboarding;
  ASSERT_TRUE(waitUntil([&] { return (onboarding = findWindow("Tessik - Onboarding")).has_value(); }, 90s))
      << studio.output();
  const Window w = *onboarding;
  EXPECT_EQ(w.geometry().size(), QSize(391, 640));
  QImage shot = waitFor(
      w, [](const QImage& s) { return newPage({}, s) && enabledFill(colourAt(s, 45, kButtonY)); }, 30s);
  ASSERT_TRUE(enabledFill(colourAt(shot, 45, kButtonY))) << "Continue stays disabled: " << studio.output();
  shots.save(shot, "requirement_check");
  ASSERT_TRUE(clickOn(w, 195, kButtonY));
  last_ = shot;

  ASSERT_NO_FATAL_FAILURE(videoPage(w, shots, last_, "assembly"));
  ASSERT_NO_FATAL_FAILURE(videoPage(w, shots, last_, "lens_cover"));

  // The connect page: the simulated chip answers, so its button says Continue
  // and leads on (an unavailable chip shows "Try Again" and its popup instead).
  shot = waitFor(w, [&](const QImage& s) { return newPage(last_, s); });
  ASSERT_TRUE(newPage(last_, shot)) << "no connect page";
  // The failure popup's dark card would cover the page's middle. A camera
  // that a loaded machine starves of time for a few seconds counts as lost,
  // and the page then offers "Try Again" with its popup (also just after a
  // click on Continue): as a person would, the test tries again until the
  // camera is back, then goes on from a page without the popup.
  const auto popup = [](const QImage& s) {
    return colourAt(s, kPageLeft + 15 + 150, kPageTop + 125 + 80).near(0x11, 0x11, 0x15);
  };
  QImage connect;
  int tries = 0;
  const bool left = waitUntil(
      [&] {
        const QImage now = w.grab();
        if (now.isNull()) return false;
        if (!connect.isNull() && !popup(now) && newPage(connect, now)) return true;  // the next page
        if (!enabledFill(colourAt(now, 45, kButtonY))) return false;  // counting down, or drawing
        if (popup(now)) {
          shots.save(now, "connect_try_again");
          ++tries;
        } else if (connect.isNull() || changedPixels(connect, now, kTitleArea) > 200) {
          connect = now;
          shots.save(connect, "connect");
        }
        clicked_ = std::chrono::steady_clock::now();
        w.click(195, kButtonY);
        std::this_thread::sleep_for(500ms);  // the click's effect, before the next look
        return false;
      },
      120s, 150ms);
  ASSERT_TRUE(left) << "the connect page never led on (" << tries << " tries again)";
  if (tries > 0) std::printf("connect: the camera counted as lost, tried again %d times\n", tries);
  std::fflush(stdout);
  last_ = connect;

  ASSERT_NO_FATAL_FAILURE(videoPage(w, shots, last_, "raw_limit"));
  const size_t startsBefore = studio.count("auth.onboarding_start");
  ASSERT_NO_FATAL_FAILURE(videoPage(w, shots, last_, "plus_is_okay"));
  ASSERT_TRUE(studio.waitForEvent("auth.onboarding_start", 30s));
  EXPECT_EQ(startsBefore, 0u);

  // The virtual-camera page at 782: Continue only shows the popup, "Close Apps" finishes.
  ASSERT_TRUE(waitUntil([&] { return w.geometry().width() == 782; }, 30s)) << w.geometry().width();
  ASSERT_TRUE(studio.waitForEvent("image_pipe.onboarding", 30s));
  const int half = kPageLeft + (782 - 50) / 2;
  shot = waitFor(w, [&](const QImage& s) { return enabledFill(colourAt(s, half + 30, kButtonY)); });
  shots.save(shot, "virtual_camera");
  ASSERT_TRUE(w.click(half + 180, kButtonY));
  // "Close Apps": 20 px in from the popup's left and 15 px up from its bottom.
  const QPoint closeApps(kPageLeft + 395 + 20 + 12, kPageTop + 360 + 130 - 15 - 8);
  shot = waitFor(w, [&](const QImage& s) { return colourAt(s, closeApps.x(), closeApps.y(), 1).near(0xFF, 0xD1, 0x2E); });
  ASSERT_TRUE(colourAt(shot, closeApps.x(), closeApps.y(), 1).near(0xFF, 0xD1, 0x2E))
      << "no restart popup: " << colourAt(shot, closeApps.x(), closeApps.y(), 1).text();
  shots.save(shot, "virtual_camera_popup");
  EXPECT_EQ(studio.count("ui.restart_3rd_party_app"), 0u) << "Continue alone finishes nothing";
  ASSERT_TRUE(w.click(closeApps.x(), closeApps.y()));
  ASSERT_TRUE(studio.waitForEvent("image_pipe.onboarding", 30s, 2));
  ASSERT_TRUE(waitUntil([&] { return w.geometry().width() == 391; }, 30s)) << w.geometry().width();

  // The four questions: one answer on the first, the others skipped.
  last_ = QImage();
  const char* const questions[] = {"question_1", "question_2", "question_3", "question_4"};
  // "Logitech C920", the second of three columns in the first row of the first
  // question: the grid starts 25 px under the question's two lines.
  const QPoint option(kPageLeft + 341 / 2, kPageTop + 84 + 12 + 15 + 72 + 25 + 26);
  for (int q = 0; q < 4; ++q) {
    const QImage before = last_;
    // The first question follows the narrowed virtual-camera page, whose last
    // frames may still be on screen: it counts once its option is drawn unselected.
    shot = waitFor(w, [&](const QImage& s) {
      return newPage(before, s) && (q > 0 || !enabledFill(colourAt(s, option.x(), option.y() - 20, 1)));
    });
    ASSERT_TRUE(newPage(before, shot)) << questions[q];
    if (q == 0) {
      ASSERT_FALSE(enabledFill(colourAt(shot, option.x(), option.y() - 20, 1)));
      ASSERT_TRUE(w.click(option.x(), option.y()));
      shot = waitFor(w, [&](const QImage& s) { return enabledFill(colourAt(s, option.x(), option.y() - 20, 1)); }, 30s);
      ASSERT_TRUE(enabledFill(colourAt(shot, option.x(), option.y() - 20, 1))) << "the option is not selected";
    }
    shots.save(shot, questions[q]);
    ASSERT_TRUE(w.click(195, kButtonY));
    last_ = shot;
  }
  ASSERT_TRUE(studio.waitForEvent("ui.submit_onboarding_questionnaire", 30s));

  // The tutorial: the main window at 1299 with the live, mirrored preview and the guide on 1/6.
  std::optional<Window> found;
  ASSERT_TRUE(waitUntil([&] { return (found = findWindow("Tessik")).has_value(); }, 30s));
  const Window m = *found;
  ASSERT_TRUE(waitUntil([&] { return m.geometry().width() == kMainWide; }, 30s)) << m.geometry().width();
  EXPECT_FALSE(findWindow("Tessik - Onboarding")) << "the onboarding window closes";
  Strip first;
  shot = waitFor(
      m, [&](const QImage& s) { return (first = readStrip(s, kPreviewBox)).found && first.mirrored; }, 60s);
  ASSERT_TRUE(first.found && first.mirrored) << "no mirrored frame in the preview";
  const std::optional<Strip> source = readFrameMemory(studio.mapping());
  ASSERT_TRUE(source && source->found) << "no numbered frame in the frame memory";
  EXPECT_FALSE(source->mirrored) << "the frame itself is drawn the right way round";
  Strip later;
  waitFor(m, [&](const QImage& s) { return (later = readStrip(s, kPreviewBox)).found && later.number > first.number; }, 30s);
  EXPECT_GT(later.number, first.number) << "the preview is live";
  EXPECT_TRUE(later.mirrored);
  ASSERT_TRUE(waitUntil([&] { return studio.count("ui.tutorial_start") > 0; }, 30s));

  // The six guide pages, each at its place; next on the last closes the guide.
  // Each is readable: nothing lies over it (a tab's own popup, built with the
  // tab a page selects, would lie under the guide's title).
  for (int page = 0; page < 6; ++page) {
    const QPoint blue = guideButton(kGuide[page]);
    shot = waitFor(m, [&](const QImage& s) { return colourAt(s, blue.x(), blue.y(), 1).near(0x44, 0x89, 0xF2, 30); });
    ASSERT_TRUE(colourAt(shot, blue.x(), blue.y(), 1).near(0x44, 0x89, 0xF2, 30))
        << "guide page " << page + 1 << " is not at its place: " << colourAt(shot, blue.x(), blue.y(), 1).text();
    const Colour above = colourAt(shot, kGuideX + 200, kGuide[page].y + 30, 1);
    EXPECT_TRUE(above.near(0, 0, 0, 3)) << "guide page " << page + 1 << " is covered: " << above.text();
    shots.save(shot, "guide_" + std::to_string(page + 1));
    ASSERT_TRUE(m.click(guideNext(kGuide[page]).x(), guideNext(kGuide[page]).y()));
  }
  EXPECT_TRUE(studio.waitForEvent("auth.onboarding_finish", 30s));

  // The rating: five stars, "Rate".
  // "Rate" (100 x 30, 19 px from the left, 10 px from the bottom), left of its label.
  const QPoint rate(kRatingX + 19 + 10, kRatingY + 350 - 10 - 15);
  shot = waitFor(m, [&](const QImage& s) { return colourAt(s, kRatingX + 200, kRatingY + 20).near(0, 0, 0, 8); });
  ASSERT_TRUE(colourAt(shot, kRatingX + 200, kRatingY + 20).near(0, 0, 0, 8)) << "no rating popup";
  shots.save(shot, "rating");
  const QPoint fifthStar(kRatingX + 19 + 4 * 36 + 14, kRatingY + 255);
  ASSERT_TRUE(m.click(fifthStar.x(), fifthStar.y()));
  shot = waitFor(m, [&](const QImage& s) { return colourAt(s, rate.x(), rate.y(), 1).near(0x44, 0x89, 0xF2, 30); }, 30s);
  ASSERT_TRUE(colourAt(shot, rate.x(), rate.y(), 1).near(0x44, 0x89, 0xF2, 30)) << "no star chosen";
  shots.save(shot, "rating_five_stars");
  ASSERT_TRUE(m.click(rate.x(), rate.y()));
  ASSERT_TRUE(studio.waitForEvent("ui.submit_first_impression", 30s));

  // Main: the preview closes with the tutorial.
  ASSERT_TRUE(waitUntil([&] { return m.geometry().width() == 391; }, 30s)) << m.geometry().width();
  shots.save(waitFor(m, painted), "main");
  // The face as big as the camera's picture has it, at the size of the
  // frames other programs receive.
  ASSERT_TRUE(frames.next()) << "no frames for other programs";
  const cv::Size size = frames.last().bgr.size();
  const cv::Mat portrait = cv::imread(tessik::testing::treePath(kPortrait), cv::IMREAD_COLOR);
  const FramedFace plain = frames.search(synthetic::RenderTestPicture(
      0, size.width, size.height, synthetic::DriftingPictureScene(portrait)));
  ASSERT_FALSE(plain.face.empty()) << "no face in the camera's picture";

  // The controls show what the profile keeps, and each switch acts:
  // auto-framing gets a zoom that frames; depth and detail, switched on after
  // a preset that had it off at 0, a blur. Saved, the profile keeps them for
  // the next start.
  const Json kept = storedSettings(home_);
  ASSERT_TRUE(kept.is_object()) << "no store after the wizard";
  const Json firstBlur = kept["profiles"]["Default"]["set_blur"];
  ASSERT_TRUE(firstBlur.is_object()) << kept.dump();
  ASSERT_TRUE(m.click(kFramingTab.x(), kFramingTab.y()));
  shot = waitFor(m, switchOff);
  ASSERT_TRUE(switchOff(shot)) << "auto-framing is not off";
  const size_t statsBefore = studio.count(kStats);
  ASSERT_TRUE(m.click(kSectionSwitch.x(), kSectionSwitch.y()));
  ASSERT_TRUE(waitUntil([&] { return lastSent(studio, "image_pipe.set_cameraman") == Json{{"toggle", true}}; }, 30s))
      << lastSent(studio, "image_pipe.set_cameraman");
  const std::vector<std::string> framing = studio.sent("image_pipe.set_cameraman");
  EXPECT_NE(std::find(framing.begin(), framing.end(), R"({"zoom":2.5})"), framing.end())
      << "switched on, auto-framing has no zoom that frames";
  shots.save(waitFor(m, switchOn), "cameraman_on");
  ASSERT_TRUE(m.click(kDetailTab.x(), kDetailTab.y()));
  const auto profileSwitch = [&](const QImage& s) { return firstBlur.value("toggle", false) ? switchOn(s) : switchOff(s); };
  shot = waitFor(m, profileSwitch);
  EXPECT_TRUE(profileSwitch(shot)) << "the Detail tab does not show the profile's blur " << firstBlur;
  shots.save(shot, "detail");
  ASSERT_NO_FATAL_FAILURE(chooseInProfileList(m, shots, "presets", main_window::kWarmPreset));
  shot = waitFor(m, switchOff);
  ASSERT_TRUE(switchOff(shot)) << "the preset's blur, off, is not shown";
  // Framed (the framing zooms in frame by frame) and not yet blurred: how
  // much detail the face and the background have as the camera gives them,
  // in the sharpest of a few frames (the profile's blur, before the preset's,
  // may still be in the first).
  FramedFace sharp;
  const bool zoomed = waitUntil([&] {
    const std::optional<FramedFace> f = frames.nextWithFace();
    return f && f->side() > kZoomed * plain.side();
  }, 60s);
  if (!zoomed) shots.save(frames.last().picture(), "frame_fault");
  ASSERT_TRUE(zoomed) << "no zoom on the face: its side " << frames.last().side() << ", " << plain.side()
                      << " in the camera's picture";
  for (int i = 0; i < 5; ++i) {
    const std::optional<FramedFace> f = i == 0 ? frames.last() : frames.nextWithFace();
    ASSERT_TRUE(f) << "no face in the framed frames";
    if (sharp.bgr.empty() || f->backgroundDetail() > sharp.backgroundDetail()) sharp = *f;
  }
  shots.save(sharp.picture(), "frame_framed");
  ASSERT_TRUE(m.click(kSectionSwitch.x(), kSectionSwitch.y()));
  ASSERT_TRUE(waitUntil([&] { return lastSent(studio, "image_pipe.set_blur").value("toggle", false); }, 30s));
  EXPECT_EQ(lastSent(studio, "image_pipe.set_blur").value("iteration", 0), 5)
      << "switched on, the blur has no strength: " << lastSent(studio, "image_pipe.set_blur");
  shots.save(waitFor(m, switchOn), "detail_on");
  ASSERT_NO_FATAL_FAILURE(framedAndBlurred(studio, frames, shots, plain, sharp, statsBefore));
  ASSERT_TRUE(m.click(main_window::kSave.x(), main_window::kSave.y()));
  ASSERT_TRUE(studio.waitForEvent("config.save_profile", 30s));
  ASSERT_TRUE(waitUntil([&] { return storedSettings(home_)["profiles"]["Default"]["set_blur"].value("iteration", 0) == 5; }, 30s))
      << storedSettings(home_).dump();
  EXPECT_EQ(storedSettings(home_)["profiles"]["Default"]["set_blur"]["toggle"], true);
  EXPECT_EQ(storedSettings(home_)["profiles"]["Default"]["set_cameraman"]["toggle"], true);

  // Help: the request is sent, the services library keeps it and answers,
  // and the panel closes.
  ASSERT_TRUE(m.click(kHelp.x(), kHelp.y()));
  ASSERT_TRUE(waitUntil([&] { return m.geometry().width() == kMainWide; }, 30s)) << "the help page does not open";
  shot = waitFor(m, submitDisabled);
  shots.save(shot, "help");
  ASSERT_TRUE(m.click(kHelpText.x(), kHelpText.y()));
  ASSERT_TRUE(shell("xdotool type 'the picture is dark'"));
  shot = waitFor(m, submitEnabled);
  ASSERT_TRUE(submitEnabled(shot)) << "Submit stays disabled";
  shots.save(shot, "help_typed");
  ASSERT_TRUE(m.click(kSubmit.x(), kSubmit.y()));
  ASSERT_TRUE(studio.waitForEvent("ui.submit_rich_media_feedback", 30s));
  EXPECT_TRUE(waitUntil([&] { return m.geometry().width() == 391; }, 30s)) << "the request was not answered as kept";
  EXPECT_EQ(lastSent(studio, "ui.submit_rich_media_feedback").value("text", ""), "the picture is dark");
  size_t requests = 0;
  std::error_code none;
  for (const auto& f : fs::directory_iterator(home_ / ".config/Tessik/help_requests", none)) requests += f.is_regular_file();
  EXPECT_EQ(requests, 1u) << "the services library keeps the request";
  shots.save(waitFor(m, painted), "help_sent");

  // The settings' device sheet: the auto-framing's state, "Running" with
  // where the face is.
  const size_t statsShown = studio.count(kStats);
  ASSERT_TRUE(m.click(kSettings.x(), kSettings.y()));
  std::optional<Window> settings;
  ASSERT_TRUE(waitUntil([&] { return (settings = findWindow("Tessik - Setting")).has_value(); }, 30s));
  shots.save(waitFor(*settings, [](const QImage& s) { return darkest(s, QRect(0, 100, s.width(), 300)) < 60; }),
             "settings");
  ASSERT_TRUE(studio.waitForEvent(kStats, 30s, statsShown + 1));
  const Json shown = Json::parse(lastEvent(studio, kStats), nullptr, false);
  EXPECT_TRUE(facePosition(shown)) << "the settings show no face: " << shown;
  EXPECT_EQ(shown.value("is_running", false), true) << shown;

  // What reached the services library, in order.
  std::vector<Event> sent;
  for (const auto& e : studio.events())
    if (e.source == "qt_app") sent.push_back(e);
  auto data = [&](const std::string& name) {
    for (const auto& e : sent)
      if (e.name == name) return Json::parse(e.data, nullptr, false);
    return Json();
  };
  // (The virtual-camera page opens on the state change that also announces
  // the wizard's second part, so those two come in either order.)
  const std::vector<std::string> order{"ui.install_check",
                                       "image_pipe.onboarding",
                                       "ui.restart_3rd_party_app",
                                       "image_pipe.onboarding",
                                       "ui.submit_onboarding_questionnaire",
                                       "ui.tutorial_start",
                                       "auth.onboarding_finish",
                                       "ui.submit_first_impression"};
  size_t at = 0;
  std::string seen;
  for (const auto& e : sent) {
    seen += e.name + " " + e.data + "\n";
    if (at < order.size() && e.name == order[at]) ++at;
  }
  EXPECT_EQ(at, order.size()) << "missing or out of order from " << (at < order.size() ? order[at] : "") << ":\n"
                              << seen;
  const auto index = [&](const std::string& name) {
    for (size_t i = 0; i < sent.size(); ++i)
      if (sent[i].name == name) return i;
    return sent.size();
  };
  EXPECT_EQ(studio.count("auth.onboarding_start"), 1u);
  EXPECT_LT(index("auth.onboarding_start"), index("ui.restart_3rd_party_app"));
  std::vector<std::string> onboarding_flags;
  for (const auto& e : sent)
    if (e.name == "image_pipe.onboarding") onboarding_flags.push_back(e.data);
  EXPECT_EQ(onboarding_flags, (std::vector<std::string>{"true", "false"}));
  EXPECT_EQ(data("ui.restart_3rd_party_app"), Json(false));
  EXPECT_EQ(data("ui.submit_onboarding_questionnaire"),
            Json::parse(R"({"prev_cam":["logitech_c920"],"place":[],"light":[],"use_tessik_for":[]})"));
  EXPECT_EQ(data("ui.submit_first_impression"), Json::parse(R"({"options":[],"stars":5,"text":""})"));
  EXPECT_EQ(data("auth.onboarding_finish"), Json::object());
  EXPECT_EQ(studio.count("auth.onboarding_finish"), 1u);
  EXPECT_EQ(studio.stop(), 0);
  EXPECT_EQ(qmlWarnings(studio.output()), std::vector<std::string>{});

  // A second start: straight to the main window, with the saved switches.
  Studio again(home_);
  again.showPicture(kPortrait);
  ASSERT_TRUE(again.start());
  ASSERT_TRUE(waitUntil([&] { return (found = findWindow("Tessik")).has_value(); }, 90s)) << again.output();
  shots.save(waitFor(*found, painted, 30s), "second_start");
  EXPECT_EQ(found->geometry().width(), 391);
  EXPECT_FALSE(findWindow("Tessik - Onboarding"));
  EXPECT_EQ(again.count("ui.install_check"), 0u);
  for (const QPoint tab : {kFramingTab, kDetailTab}) {
    ASSERT_TRUE(found->click(tab.x(), tab.y()));
    shot = waitFor(*found, switchOn);
    EXPECT_TRUE(switchOn(shot)) << "the saved switch of the tab at " << tab.x() << " is not on";
  }
  shots.save(shot, "second_start_detail");
  // The Raw tab built again, now over the camera's ranges.
  ASSERT_TRUE(found->click(kRawTab.x(), kRawTab.y()));
  shot = waitFor(*found, rawTabShown);
  EXPECT_TRUE(rawTabShown(shot)) << "no Raw tab";
  shots.save(shot, "second_start_raw");
  EXPECT_EQ(again.stop(), 0);
  EXPECT_EQ(qmlWarnings(again.output()), std::vector<std::string>{});
}

}  // namespace
}  // namespace desktop_e2e
