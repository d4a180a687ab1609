/*
 * Runs the detector on generated frames and compares what it reports with what the generator says
 * it drew. Parameterised tests cover card positions, turns and sizes, then degraded pictures,
 * where a refusal may be allowed but a wrong read is not. Further tests check accepted texts, the
 * choice between several codes or boxes, and the mapping of corners back to the frame. A simulated
 * clock moves only when a test advances it, so the time limits can be tested to the millisecond.
 */
#include "ai/colorcorrection/color_card_detector.h"

#include <gtest/gtest.h>

#include "ai/colorcorrection/testing/card_generator.h"

namespace ai::colorcorrection {
namespace {

using testing::CardSpec;
using testing::draw_card;
using testing::grey_frame;

struct DetectCase {
  const char* name;
  int width, height;
  CardSpec spec;
};

// googletest finds this by argument type and prints the case name on a failure instead of the raw
// bytes of the struct.
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DetectOnFrame : public ::testing::TestWithParam<DetectCase> {};

// The detector reports fractions, so they are scaled to pixels first. The tolerance is 1 % of each
// side: 12.8 pixels across and 7.2 down in a 1280 x 720 frame.
void ExpectNear(const math::Point2<double>& got, const cv::Point2d& want, int w, int h) {
  EXPECT_NEAR(got.x * w, want.x, 0.01 * w) << "x";
  EXPECT_NEAR(got.y * h, want.y, 0.01 * h) << "y";
}

// Every patch read within `tolerance` levels of its painted colour, per
// channel, as a camera with `shown` would show that colour.
void ExpectPatchesNear(const schema::ColorCorrectionCard::Colors& read,
                       const schema::ColorCorrectionCard::Colors& painted, int tolerance,
                       const testing::Degradation& shown = {}) {
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 4; ++col) {
      const auto* want = patch_for_cell(painted, col, row);
      // The grid has 6 x 4 = 24 cells but fewer patches; a cell without one gives null and is
      // passed over.
      if (!want) continue;
      const auto* have = patch_for_cell(read, col, row);
      SCOPED_TRACE(::testing::Message() << "cell " << col << "," << row);
      // The painted level goes through the same degradation as the picture, so a dim card is
      // compared with dim colours.
      EXPECT_NEAR(have->r, testing::degraded_level(want->r, shown), tolerance);
      EXPECT_NEAR(have->g, testing::degraded_level(want->g, shown), tolerance);
      EXPECT_NEAR(have->b, testing::degraded_level(want->b, shown), tolerance);
    }
  }
}

TEST_P(DetectOnFrame, FindsCardWithItsColours) {
  const auto& c = GetParam();
  cv::Mat frame = grey_frame(c.width, c.height);
  const auto drawn = draw_card(frame, c.spec);
  auto clock = std::make_shared<platform::base::SimulatedClock>();
  ColorCardDetector detector(clock);
  std::optional<ColorCardDetection> result;
  detector.detect(frame, result, nullptr);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->card_id, c.spec.text);
  EXPECT_EQ(result->card.card_id, c.spec.text);
  const auto& got = result->card_corners;
  // Each corner is compared with its own drawn counterpart, so a card reported with its corners in
  // a turned order fails even if the outline is right.
  ExpectNear(got.tl, drawn.card[0], c.width, c.height);
  ExpectNear(got.tr, drawn.card[1], c.width, c.height);
  ExpectNear(got.br, drawn.card[2], c.width, c.height);
  ExpectNear(got.bl, drawn.card[3], c.width, c.height);
  ExpectNear(result->code_corners.tl, drawn.code[0], c.width, c.height);
  ExpectNear(result->code_corners.br, drawn.code[2], c.width, c.height);
  ExpectPatchesNear(result->card.colors, drawn.colors, 2);
}

// Fields not set here, such as the gains, keep the defaults of CardSpec.
CardSpec Spec(const char* text, double x, double y, double side, double degrees = 0) {
  CardSpec s;
  s.text = text;
  s.centre = {x, y};
  s.side = side;
  s.degrees = degrees;
  return s;
}

// The centres leave room for the whole card. At side 100 an upright card reaches 380 pixels below
// its centre, so y = 200 ends at 580 of 720; the card turned by 180 degrees reaches upwards
// instead and sits at y = 500.
INSTANTIATE_TEST_SUITE_P(
    Frames, DetectOnFrame,
    ::testing::Values(DetectCase{"upright", 1280, 720, Spec("TC01", 700, 200, 100)},
                      DetectCase{"turned90", 1280, 720, Spec("TC02", 700, 360, 100, 90)},
                      DetectCase{"turned180", 1280, 720, Spec("TC01", 700, 500, 100, 180)},
                      DetectCase{"turned270", 1280, 720, Spec("TC01", 700, 360, 100, 270)},
                      DetectCase{"turned30", 1280, 720, Spec("Hello :)", 700, 250, 100, 30)},
                      DetectCase{"side50", 1280, 720, Spec("TC02", 700, 200, 50)},
                      DetectCase{"side140", 1280, 720, Spec("TC01", 800, 160, 140)},
                      DetectCase{"side200at1080p", 1920, 1080, Spec("TC01", 1000, 250, 200)}),
    [](const auto& info) { return std::string(info.param.name); });

// A card as a poor camera shows it: blurred, noisy, dim. Each is read right
// (every patch within a few levels of what the camera shows there) or refused,
// never read wrong; a card that is still well visible must be read.
struct PoorCase {
  const char* name;
  CardSpec spec;
  testing::Degradation degradation;
  // False allows a refusal but does not demand one; if the card is read, its colours must still be
  // right.
  bool must_read;
};

void PrintTo(const PoorCase& c, std::ostream* os) { *os << c.name; }

class PoorCard : public ::testing::TestWithParam<PoorCase> {};

TEST_P(PoorCard, IsReadRightOrRefused) {
  const auto& c = GetParam();
  cv::Mat frame = grey_frame(1280, 720);
  const auto drawn = draw_card(frame, c.spec);
  // Applied after drawing, so the blur and noise also reach the background and the card's edges.
  testing::degrade(frame, c.degradation);
  ColorCardDetector detector(std::make_shared<platform::base::SimulatedClock>());
  std::optional<ColorCardDetection> result;
  detector.detect(frame, result, nullptr);
  if (!result) {
    EXPECT_FALSE(c.must_read) << "a well visible card was refused";
    return;
  }
  // The tolerance is 8 levels where undamaged frames get 2, to leave room for what blur and noise
  // do to a patch.
  ExpectPatchesNear(result->card.colors, drawn.colors, 8, c.degradation);
}

// A thumb over the card's lower right corner: the code and the grid are fine,
// but the lightest grey reads as skin in shade, darker than the grey before it.
TEST(PoorCard, CoveredGreysAreNoCard) {
  cv::Mat frame = grey_frame(1280, 720);
  const auto drawn = draw_card(frame, Spec("TC01", 700, 200, 100));
  const cv::Point2d lower_right = drawn.card[2];
  // The cover starts 110 left of and 210 above the corner and is 160 x 260, so it runs 50 pixels
  // past the card on both sides and leaves no strip of the corner visible.
  cv::rectangle(frame, cv::Rect(cv::Point(int(lower_right.x) - 110, int(lower_right.y) - 210), cv::Size(160, 260)),
                cv::Scalar(150, 105, 85), cv::FILLED);
  ColorCardDetector detector(std::make_shared<platform::base::SimulatedClock>());
  std::optional<ColorCardDetection> result;
  detector.detect(frame, result, nullptr);
  // The message is evaluated only if the expectation fails, which means result holds a value, so
  // the dereference is valid there.
  EXPECT_FALSE(result.has_value()) << "periwinkle_gray read as " << int(result->card.colors.periwinkle_gray.r);
}

// These helpers set only the named fields; the rest keep the defaults of Degradation, so each case
// shows just what is wrong with its picture.
testing::Degradation Blur(double sigma) { return {.blur_sigma = sigma}; }
testing::Degradation Noise(double sigma, uint64_t seed = 1) { return {.noise_sigma = sigma, .seed = seed}; }
testing::Degradation Dim(double contrast, double noise = 0) { return {.contrast = contrast, .noise_sigma = noise}; }

// The flag depends on size as well as on damage: a blur of 1.5 must be read at side 100 but may be
// refused at side 60, where it covers a larger share of each patch.
INSTANTIATE_TEST_SUITE_P(
    Degraded, PoorCard,
    ::testing::Values(
        // Off whole pixels, where a faint blur joined neighbouring patches.
        PoorCase{"blur0_5side50", Spec("TC01", 700.3, 220.6, 50), Blur(0.5), true},
        PoorCase{"blur0_5side50turned10", Spec("TC01", 700.3, 220.6, 50, 10), Blur(0.5), true},
        PoorCase{"blur1side70turned25", Spec("TC01", 700.3, 220.6, 70, 25), Blur(1.0), true},
        PoorCase{"blur1_5turned4", Spec("TC01", 700.3, 220.6, 100, 4), Blur(1.5), true},
        // As the card_generate tool draws it.
        PoorCase{"blur1_5turned10", Spec("TC01", 700, 200, 100, 10), Blur(1.5), true},
        PoorCase{"blur1", Spec("TC02", 700, 200, 100), Blur(1.0), true},
        PoorCase{"blur2", Spec("TC01", 700.3, 220.6, 100), Blur(2.0), false},
        PoorCase{"blur3", Spec("TC01", 700, 200, 100), Blur(3.0), false},
        PoorCase{"blur1_5side60", Spec("TC02", 700, 200, 60), Blur(1.5), false},
        PoorCase{"blur2_5side140", Spec("Hello :)", 800, 160, 140), Blur(2.5), false},
        PoorCase{"noise4", Spec("TC01", 700, 200, 100), Noise(4), true},
        PoorCase{"noise8turned17", Spec("TC02", 700.3, 220.6, 80, 17), Noise(8, 2), true},
        PoorCase{"noise16", Spec("TC01", 700, 200, 100), Noise(16, 3), false},
        PoorCase{"dim0_5", Spec("TC01", 700, 200, 100), Dim(0.5), true},
        PoorCase{"dim0_3", Spec("TC02", 700.3, 220.6, 100, 10), Dim(0.3), false},
        PoorCase{"dim0_5noise6", Spec("TC01", 700, 200, 100), Dim(0.5, 6), false},
        PoorCase{"blur1_5noise6", Spec("TC01", 700, 200, 100), {.blur_sigma = 1.5, .noise_sigma = 6}, false},
        PoorCase{"blur2dim0_5noise4", Spec("TC02", 700, 200, 80),
                 {.blur_sigma = 2, .contrast = 0.5, .noise_sigma = 4}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ai::colorcorrection

namespace ai::colorcorrection {
namespace {

using std::chrono::milliseconds;

// Each refused text breaks one rule: too short, a letter in a digit's place, too long, lower case
// or a wrong prefix. The greeting must match in full.
TEST(CardIdentifier, AcceptsOnlyTheCardTexts) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {{"TC01", true},  {"TC02", true},   {"TC99", true},  {"Hello :)", true},
               {"TC1", false},  {"TC0A", false}, {"TC001", false}, {"tc01", false}, {"TCA1", false},
               {"XX99", false}, {"Hello :", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_card_identifier(c.text), c.ok) << c.text;
}

// Generated frames decode end to end only for the accepted texts.
TEST(Detector, RefusesOtherCodeTexts) {
  for (const char* text : {"TC1", "TC001", "tc01", "TCA1", "XX99"}) {
    SCOPED_TRACE(text);
    cv::Mat frame = grey_frame(1280, 720);
    draw_card(frame, Spec(text, 700, 200, 100));
    ColorCardDetector detector(std::make_shared<platform::base::SimulatedClock>());
    std::optional<ColorCardDetection> result;
    detector.detect(frame, result, nullptr);
    EXPECT_FALSE(result.has_value());
    // take_first_valid skips a refused text before it stores a region, so later searches are not
    // drawn to a foreign code.
    EXPECT_FALSE(detector.code_region().has_value());
  }
}

TEST(Detector, CardHalfOutOfFrameGivesNoResultButSetsTheCodeRegion) {
  cv::Mat frame = grey_frame(1280, 720);
  // The code lies inside the frame and is accepted, which sets the region; the card needs rows
  // down to 940 of 720, so the run ends without a result.
  draw_card(frame, Spec("TC01", 700, 560, 100));  // card bottom at 940
  ColorCardDetector detector(std::make_shared<platform::base::SimulatedClock>());
  std::optional<ColorCardDetection> result;
  detector.detect(frame, result, nullptr);
  EXPECT_FALSE(result.has_value());
  ASSERT_TRUE(detector.code_region().has_value());
  // expand_box grows the box evenly about the code, so the middle of the box is still the code's
  // centre.
  EXPECT_NEAR((detector.code_region()->tl.x + detector.code_region()->br.x) / 2.0, 700, 5);
}

TEST(Detector, GainsShowInTheMeasuredColours) {
  cv::Mat frame = grey_frame(1280, 720);
  CardSpec spec = Spec("TC02", 700, 200, 100);
  // Blue is scaled by 0.8, so heather's 152 should read as about 121.6. It is checked against the
  // generator's colours and against that number, so a generator that ignored the gains would be
  // noticed.
  spec.gains = {1.1, 1.0, 0.8};
  const auto drawn = draw_card(frame, spec);
  ColorCardDetector detector(std::make_shared<platform::base::SimulatedClock>());
  std::optional<ColorCardDetection> result;
  detector.detect(frame, result, nullptr);
  ASSERT_TRUE(result.has_value());
  EXPECT_NEAR(result->card.colors.heather.b, drawn.colors.heather.b, 2);
  EXPECT_NEAR(result->card.colors.heather.b, 152 * 0.8, 2);
}

// Enlarges the code from one pixel per module to squares of `module` pixels; INTER_NEAREST keeps
// the edges hard. These texts give 21 modules a side, so the target rectangle must measure 21 *
// module. The white canvas serves as the margin around the code.
cv::Mat BareCode(const char* text, int module) {
  cv::Mat modules = testing::qr_modules(text), code;
  cv::resize(modules, code, modules.size() * module, 0, 0, cv::INTER_NEAREST);
  return code;
}

// The codes are 168 and 105 pixels wide. The larger one is drawn first and lies further left, so
// TC02 can lead only through the sort by area in scan.
TEST(Detector, SmallerOfTwoCodesInOneBoxWins) {
  cv::Mat grey(400, 600, CV_8UC1, cv::Scalar(255));
  BareCode("TC01", 8).copyTo(grey(cv::Rect(20, 40, 21 * 8, 21 * 8)));
  BareCode("TC02", 5).copyTo(grey(cv::Rect(350, 100, 21 * 5, 21 * 5)));
  ColorCardDetector detector(std::make_shared<platform::base::SimulatedClock>());
  const auto symbols = detector.scan(grey);
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0].text, "TC02");
  EXPECT_EQ(symbols[1].text, "TC01");
  // Corners run top-left, top-right, bottom-right, bottom-left.
  EXPECT_NEAR(symbols[1].corners[0].x, 20, 3);
  EXPECT_NEAR(symbols[1].corners[1].x, 20 + 168, 3);
  EXPECT_NEAR(symbols[1].corners[2].y, 40 + 168, 3);
  EXPECT_NEAR(symbols[1].corners[3].x, 20, 3);
}

// Boxes are tried from the largest down, the opposite of the order of codes within one box. The
// card of side 140 gives the larger code box, so TC02 wins.
TEST(Detector, LargerOfTwoCandidateBoxesWins) {
  cv::Mat frame = grey_frame(1920, 1080);
  draw_card(frame, Spec("TC02", 500, 250, 140));
  draw_card(frame, Spec("TC01", 1500, 250, 80));
  ColorCardDetector detector(std::make_shared<platform::base::SimulatedClock>());
  std::optional<ColorCardDetection> result;
  detector.detect(frame, result, nullptr);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->card_id, "TC02");
  // The largest box won, so nothing after it was scanned.
  EXPECT_EQ(detector.regions_scanned(), 1);
  // Shows that there were other boxes to scan, without which the count of 1 would prove nothing.
  EXPECT_GT(detector.candidate_boxes().size(), 2u);
}

TEST(Detector, CodeInBoxOverTheLeftEdgeLandsOnTheCode) {
  cv::Mat grey(300, 300, CV_8UC1, cv::Scalar(255));
  BareCode("TC01", 5).copyTo(grey(cv::Rect(10, 50, 105, 105)));
  ColorCardDetector detector(std::make_shared<platform::base::SimulatedClock>());
  // The box starts 40 pixels left of the frame and its crop at 0. Were the corners offset by -40,
  // the code at x = 10 would be reported at -30.
  const auto symbols = detector.locate_in_region(grey, {{-40, 20}, {160, 200}});
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_NEAR(symbols[0].corners[0].x, 10, 2);
  EXPECT_NEAR(symbols[0].corners[0].y, 50, 2);
  EXPECT_NEAR(symbols[0].corners[2].x, 115, 2);
  EXPECT_NEAR(symbols[0].corners[2].y, 155, 2);
  // A box wholly outside the frame gives an empty list, not an error.
  EXPECT_TRUE(detector.locate_in_region(grey, {{-90, 0}, {-10, 50}}).empty());
}

// Counts runs through the callback of detect_with, which is called only when a run starts. clock_
// must be declared before detector_, since members are initialised in that order and the detector
// takes the clock; card_ is ready by the time the constructor body draws on it.
class DetectorClock : public ::testing::Test {
 protected:
  DetectorClock() {
    draw_card(card_, Spec("TC01", 700, 200, 100));
  }
  std::optional<ColorCardDetection> Detect(const cv::Mat& frame) {
    std::optional<ColorCardDetection> result;
    detector_.detect_with(
        [&]() -> const cv::Mat& {
          ++runs_;
          return frame;
        },
        result, nullptr);
    return result;
  }
  std::shared_ptr<platform::base::SimulatedClock> clock_ =
      std::make_shared<platform::base::SimulatedClock>();
  ColorCardDetector detector_{clock_};
  cv::Mat card_ = grey_frame(1280, 720);
  cv::Mat blank_ = grey_frame(1280, 720);
  int runs_ = 0;
};

TEST_F(DetectorClock, SuccessIsHeldFor100ms) {
  ASSERT_TRUE(Detect(card_).has_value());
  EXPECT_EQ(runs_, 1);
  clock_->Advance(milliseconds(50));
  const auto held = Detect(blank_);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->card_id, "TC01");
  EXPECT_EQ(runs_, 1) << "the frame is not looked at";
  // Now exactly 100 ms after the success: the hold has ended and the next run is due at the same
  // instant, so the blank frame is searched and gives nothing.
  clock_->Advance(milliseconds(50));
  EXPECT_FALSE(Detect(blank_).has_value());
  EXPECT_EQ(runs_, 2);
}

TEST_F(DetectorClock, FailedRunIsNotRepeatedFor100ms) {
  EXPECT_FALSE(Detect(blank_).has_value());
  clock_->Advance(milliseconds(99));
  // A card is in view, but the failed run 99 ms ago still blocks the search, and there is no
  // earlier success to repeat.
  EXPECT_FALSE(Detect(card_).has_value());
  EXPECT_EQ(runs_, 1);
  clock_->Advance(milliseconds(1));
  EXPECT_TRUE(Detect(card_).has_value());
  EXPECT_EQ(runs_, 2);
}

TEST_F(DetectorClock, CodeRegionGoesFirstForOneSecond) {
  ASSERT_TRUE(Detect(card_).has_value());
  const auto boxes = detector_.candidate_boxes();
  // A larger square without a code: a full search would scan it first.
  cv::Mat with_square = card_.clone();
  cv::rectangle(with_square, cv::Rect(850, 150, 420, 420), cv::Scalar(0, 0, 0), cv::FILLED);
  int scanned = detector_.regions_scanned();
  // Past the 100 ms hold but within the region's 1000 ms, so a run starts and tries the region
  // first.
  clock_->Advance(milliseconds(900));
  ASSERT_TRUE(Detect(with_square).has_value());
  EXPECT_EQ(detector_.regions_scanned(), scanned + 1) << "only the code region";
  // Unchanged because find_code returned before its search for squares, where the boxes are
  // replaced.
  EXPECT_EQ(detector_.candidate_boxes(), boxes);
  // That decode renewed the region until 1.9 s; from then on a full search runs.
  scanned = detector_.regions_scanned();
  // The clock now reads 1900 ms, exactly the renewed expiry time. The region counts only while the
  // time is below it, so it is no longer used.
  clock_->Advance(milliseconds(1000));
  ASSERT_TRUE(Detect(with_square).has_value());
  // The large square's box is scanned first and holds no accepted code, so reaching the card takes
  // at least one scan more.
  EXPECT_GE(detector_.regions_scanned(), scanned + 2);
  EXPECT_NE(detector_.candidate_boxes(), boxes);
}

}  // namespace
}  // namespace ai::colorcorrection
