// The real face model (and, for the auto-framing chain, the real segmentation
// model) on the portrait fixture and on frames composed from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ai/facedetector/default_detector.h"
#include "ai/facedetector/person_crop_filter.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/test_support.h"
#include "platform/base/testing/tree_path.h"

namespace ai::facedetector {
namespace {

namespace fs = std::filesystem;

// The models are found as the program finds them, from the project root.
class RealModelTest : public opencl::testing::ClTest {
 protected:
  // The working directory belongs to the whole process, so the old one is kept and put back when
  // the suite ends.
  static void SetUpTestSuite() {
    old_dir_ = new fs::path(fs::current_path());
    fs::current_path(fs::path(TESSIK_MODELS_DIR).parent_path());
  }
  static void TearDownTestSuite() {
    fs::current_path(*old_dir_);
    delete old_dir_;
  }
  void SetUp() override {
    // Both detectors are built by the first test and shared through static members, so the models
    // are not loaded again for each test. chain_detector_ is the same default detector with the
    // person crop chain appended.
    if (!plain_detector_) {
      plain_detector_ = create_default_detector();
      chain_detector_ = create_default_detector();
      append_person_crop_chain(*chain_detector_);
    }
    // A fatal failure in SetUp keeps the test body from running, so missing models give this
    // message and not a row of failed detections.
    ASSERT_TRUE(plain_detector_->runnable()) << "models/ is missing: run scripts/setup";
    // imread reports a failure by an empty matrix, hence the check below. IMREAD_COLOR delivers
    // the pixels as BGR.
    portrait_ = cv::imread(std::string(TESSIK_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(portrait_.empty());
  }

  std::vector<FaceDetection> Detect(Detector& detector, const cv::Mat& bgr, uint32_t format = PixelFormat_BGR) {
    cv::Mat pixels = bgr;
    if (format == PixelFormat_RGB) cv::cvtColor(bgr, pixels, cv::COLOR_BGR2RGB);
    std::shared_ptr<opencl::Image> frame = opencl::Upload(queue_, image::CVImage(pixels, format));
    std::vector<FaceDetection> faces;
    // An EXPECT, because the ASSERT macros work only in functions that return void. After a
    // failure the caller still gets whatever is in the list.
    EXPECT_TRUE(detector.detect(faces, queue_, frame));
    return faces;
  }

  // A grey 1280 x 720 frame with the portrait scaled to `side` at each origin.
  cv::Mat Composed(int side, std::vector<cv::Point> origins) {
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::Mat scaled;
    cv::resize(portrait_, scaled, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    // The view has the size and type of the scaled picture, so copyTo writes into the frame
    // itself. Every origin must leave `side` pixels of room to the right and below, or OpenCV
    // throws.
    for (const cv::Point& o : origins) scaled.copyTo(frame(cv::Rect(o.x, o.y, side, side)));
    return frame;
  }

  static inline fs::path* old_dir_ = nullptr;
  static inline std::shared_ptr<Detector> plain_detector_;
  static inline std::shared_ptr<Detector> chain_detector_;
  cv::Mat portrait_;
};

double CentreX(const FaceDetection& f) { return (f.box.x1 + f.box.x2) / 2; }
double CentreY(const FaceDetection& f) { return (f.box.y1 + f.box.y2) / 2; }

TEST_F(RealModelTest, ThePortraitWithTheDefaultDetector) {
  const std::vector<FaceDetection> faces = Detect(*plain_detector_, portrait_);
  ASSERT_EQ(faces.size(), 1u);
  const FaceDetection& f = faces[0];
  // Boxes and keypoints are fractions of the picture, so a tolerance of 0.03 is 3% of its width or
  // height.
  EXPECT_NEAR(f.score, 0.88, 0.03);
  EXPECT_NEAR(CentreX(f), 0.44, 0.03);
  EXPECT_NEAR(CentreY(f), 0.25, 0.03);
  EXPECT_NEAR(f.box.x2 - f.box.x1, 0.18, 0.03);
  EXPECT_NEAR(f.box.y2 - f.box.y1, 0.18, 0.03);
  for (const FaceKeypoint& k : f.keypoints) EXPECT_TRUE(k.valid);
  // L and R are meant as seen in the picture: kEyeL has the smaller x.
  EXPECT_LT(f.keypoints[FaceDetection::kEyeL].x, f.keypoints[FaceDetection::kEyeR].x);
  EXPECT_NEAR(f.keypoints[FaceDetection::kEyeL].x, 0.40, 0.03);
  EXPECT_NEAR(f.keypoints[FaceDetection::kEyeR].x, 0.49, 0.03);
  // Eyes above the nose, the nose above the mouth.
  EXPECT_LT(f.keypoints[FaceDetection::kEyeL].y, f.keypoints[FaceDetection::kNoseTip].y);
  EXPECT_LT(f.keypoints[FaceDetection::kNoseTip].y, f.keypoints[FaceDetection::kMouth].y);

  // The same picture in RGB gives the same detections.
  const std::vector<FaceDetection> rgb = Detect(*plain_detector_, portrait_, PixelFormat_RGB);
  ASSERT_EQ(rgb.size(), 1u);
  // Compared exactly and not within a tolerance: the channel order of the upload must make no
  // difference to the result.
  EXPECT_EQ(rgb[0].score, f.score);
  EXPECT_EQ(rgb[0].box.x1, f.box.x1);
  EXPECT_EQ(rgb[0].box.y2, f.box.y2);
  EXPECT_EQ(rgb[0].keypoints[3].x, f.keypoints[3].x);
}

TEST_F(RealModelTest, ThePortraitThroughTheAutoFramingChain) {
  // Uploaded here and not through Detect, because the test needs the frame pointer that detect()
  // replaces.
  std::shared_ptr<opencl::Image> frame = opencl::Upload(queue_, image::CVImage(portrait_, PixelFormat_BGR));
  const auto original = frame;
  std::vector<FaceDetection> faces;
  ASSERT_TRUE(chain_detector_->detect(faces, queue_, frame));
  ASSERT_EQ(faces.size(), 1u);
  const FaceDetection& f = faces[0];
  // The box is the keypoints' bounds, in coordinates of the whole portrait.
  double x1 = 1, y1 = 1, x2 = 0, y2 = 0;
  // The bounds start inside out, from 1 down to 0, so the first keypoint sets all four of them.
  for (const FaceKeypoint& k : f.keypoints) {
    ASSERT_TRUE(k.valid);
    x1 = std::min(x1, k.x), y1 = std::min(y1, k.y), x2 = std::max(x2, k.x), y2 = std::max(y2, k.y);
  }
  EXPECT_DOUBLE_EQ(f.box.x1, x1);
  EXPECT_DOUBLE_EQ(f.box.y1, y1);
  EXPECT_DOUBLE_EQ(f.box.x2, x2);
  EXPECT_DOUBLE_EQ(f.box.y2, y2);
  EXPECT_NEAR(f.box.x1, 0.35, 0.03);
  EXPECT_NEAR(f.box.x2, 0.53, 0.03);
  // The box is about 0.09 high here, where the plain detector's is about 0.18: the keypoints span
  // less than the face does from top to bottom.
  EXPECT_NEAR(f.box.y1, 0.20, 0.03);
  EXPECT_NEAR(f.box.y2, 0.29, 0.03);
  EXPECT_NEAR(f.keypoints[FaceDetection::kEyeL].x, 0.40, 0.03);
  // The caller's frame is now the person crop.
  EXPECT_NE(frame, original);
  EXPECT_LE(frame->width(), original->width());
}

TEST_F(RealModelTest, AComposedFaceIsFoundWhereItIsInFrameCoordinates) {
  struct Case {
    int side;
    cv::Point origin;
  };
  const Case cases[] = {
      {400, {200, 160}}, {400, {440, 160}}, {400, {840, 160}},
      {600, {40, 60}},   {600, {340, 60}},  {600, {640, 60}},
  };
  // Side 400 at (200, 160) puts the expected centre at (200 + 176) / 1280 = 0.294 and (160 + 98) /
  // 720 = 0.358. Coordinates left relative to the crop would miss these.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.side) + " at " + std::to_string(c.origin.x) + "," + std::to_string(c.origin.y));
    const std::vector<FaceDetection> faces = Detect(*chain_detector_, Composed(c.side, {c.origin}));
    ASSERT_EQ(faces.size(), 1u);
    // The portrait's keypoint box: centre about (0.44, 0.245), 0.185 wide.
    EXPECT_NEAR(CentreX(faces[0]), (c.origin.x + 0.44 * c.side) / 1280, 0.03);
    EXPECT_NEAR(CentreY(faces[0]), (c.origin.y + 0.245 * c.side) / 720, 0.03);
    // Converts the width from the frame's scale to the portrait's: 74 pixels are 0.058 of the
    // frame but 0.185 of a side of 400.
    EXPECT_NEAR((faces[0].box.x2 - faces[0].box.x1) * 1280 / c.side, 0.185, 0.04);
  }
}

TEST_F(RealModelTest, TwoFacesGiveTwoBoxesAndAGreyFrameNone) {
  // Two copies of the portrait's head, 400 pixels each, side by side.
  const cv::Mat head = portrait_(cv::Rect(62, 15, 100, 100));
  cv::Mat scaled;
  cv::resize(head, scaled, cv::Size(400, 400), 0, 0, cv::INTER_AREA);
  for (int gap : {40, 120}) {
    SCOPED_TRACE(gap);
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
    // Centres the pair: a gap of 40 puts the heads at x 220 and 660, a gap of 120 at 180 and 700.
    const int x0 = (1280 - 800 - gap) / 2;
    scaled.copyTo(frame(cv::Rect(x0, 160, 400, 400)));
    scaled.copyTo(frame(cv::Rect(x0 + 400 + gap, 160, 400, 400)));
    const std::vector<FaceDetection> faces = Detect(*chain_detector_, frame);
    ASSERT_EQ(faces.size(), 2u);
    // The face centre lies at about (0.506, 0.48) of the head picture.
    std::vector<double> xs = {CentreX(faces[0]), CentreX(faces[1])};
    // The test relies on no order between the two detections, so the centres are sorted and the
    // left one is compared first.
    std::sort(xs.begin(), xs.end());
    EXPECT_NEAR(xs[0], (x0 + 0.506 * 400) / 1280, 0.03);
    EXPECT_NEAR(xs[1], (x0 + 400 + gap + 0.506 * 400) / 1280, 0.03);
    for (const FaceDetection& f : faces) EXPECT_NEAR(CentreY(f), (160 + 0.48 * 400) / 720, 0.03);
  }
  // A uniform frame holds neither a person nor a face, so it must give no detections with the crop
  // chain or without it.
  const cv::Mat grey(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
  EXPECT_TRUE(Detect(*chain_detector_, grey).empty());
  EXPECT_TRUE(Detect(*plain_detector_, grey).empty());
}

}  // namespace
}  // namespace ai::facedetector
