/*
 * Tests the two output filters on hand-made detections, then the factories that assemble the
 * default detector. The filter tests tag detections with distinct scores and compare the scores
 * that remain. The factory tests depend on the working directory, since the model file is looked
 * up relative to it; a small guard object restores the directory when the test ends. The last test
 * calls both factories on the same model file and compares how they report a misfit.
 */
#include "ai/facedetector/filters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ai/facedetector/blazeface.h"
#include "ai/facedetector/default_detector.h"
#include "ai/facedetector/testing/face_model_file.h"
#include "platform/vandrel/vandrel_testapi.h"
#include "platform/testing/test_home.h"
#include "platform/base/testing/tree_path.h"

namespace ai::facedetector {
namespace {

FaceDetection Face(double score, FaceBox box) {
  FaceDetection d;
  d.score = score;
  d.box = box;
  return d;
}

std::vector<double> Scores(const std::vector<FaceDetection>& d) {
  std::vector<double> out;
  for (const auto& x : d) out.push_back(x.score);
  return out;
}

TEST(MergeOverlappingDetections, RemovesTheSmallerOfEachStronglyOverlappingPair) {
  // Scores tag the detections; they play no part in the choice.
  struct Case {
    const char* name;
    std::vector<FaceDetection> in;
    std::vector<double> kept;
  };
  const FaceBox a{0.1, 0.1, 0.5, 0.5};
  // The half case needs coordinates that are exact in binary: a 0.125 by 0.25 overlap is exactly
  // half of the 0.25 square, and half is not under 0.5, so the smaller box goes. In the first case
  // the overlap is 0.1875 by 0.25, three quarters of either box.
  const Case cases[] = {
      {"equal areas, more than half: the later goes",
       {Face(0.9, {0.125, 0.125, 0.375, 0.375}), Face(0.8, {0.1875, 0.125, 0.4375, 0.375})}, {0.9}},
      {"equal areas, the later goes whatever its score",
       {Face(0.7, {0.125, 0.125, 0.375, 0.375}), Face(0.99, {0.1875, 0.125, 0.4375, 0.375})}, {0.7}},
      {"a quarter of B and under half of A: both stay", {Face(0.9, a), Face(0.8, {0.45, 0.45, 0.55, 0.55})}, {0.9, 0.8}},
      {"B inside A: B goes", {Face(0.1, a), Face(0.99, {0.4, 0.4, 0.5, 0.5})}, {0.1}},
      {"A inside B: A goes, B stays in its place",
       {Face(0.99, {0.4, 0.4, 0.5, 0.5}), Face(0.1, a), Face(0.5, {0.8, 0.8, 0.9, 0.9})}, {0.1, 0.5}},
      {"touching edges do not overlap", {Face(0.9, {0.1, 0.1, 0.3, 0.3}), Face(0.8, {0.3, 0.1, 0.5, 0.3})}, {0.9, 0.8}},
      {"exactly half of the smaller counts",
       {Face(0.9, {0.0, 0.0, 0.5, 0.5}), Face(0.8, {0.375, 0.0, 0.625, 0.25})}, {0.9}},
      {"after a goes, its follower is compared with the rest",
       {Face(0.1, {0.4, 0.4, 0.5, 0.5}), Face(0.2, {0.0, 0.0, 0.6, 0.6}), Face(0.3, {0.05, 0.05, 0.6, 0.6}),
        Face(0.4, {0.7, 0.7, 0.9, 0.9})},
       {0.2, 0.4}},
      {"empty", {}, {}},
  };
  MergeOverlappingDetectionsFilter merge;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FaceDetection> d = c.in;
    // In the follower case box 0.1 lies inside 0.2 and goes; 0.2 takes its place and removes 0.3,
    // which it covers wholly. If the filter stepped on after the first removal, 0.3 would survive.
    merge.filter(d);
    EXPECT_EQ(Scores(d), c.kept);
  }
}

// The box is a placeholder that the filter must replace. Points fill the keypoints from index 0,
// the rest stay invalid, and there must not be more points than the array has places.
FaceDetection WithKeypoints(double score, std::vector<std::pair<double, double>> points) {
  FaceDetection d = Face(score, {0.1, 0.2, 0.3, 0.4});
  for (size_t i = 0; i < points.size(); ++i) d.keypoints[i] = {points[i].first, points[i].second, true};
  return d;
}

TEST(KeypointsToFaceBox, BoxesAreTheBoundsOfTheValidKeypoints) {
  const double tiny = 1.1754943508222875e-38;
  std::vector<FaceDetection> d = {
      WithKeypoints(0.1, {{0.3, 0.4}}),                            // one point: no width
      WithKeypoints(0.2, {{0.0, 0.0}}),                            // the starting corner keeps it
      WithKeypoints(0.3, {}),                                      // none valid
      WithKeypoints(0.4, {{0.4, 0.2}, {0.6, 0.25}, {0.5, 0.3}}),   // the usual face
      WithKeypoints(0.5, {{0.4, 0.2}, {0.6, 0.2}}),                // no height
  };
  // Index 4 lies beyond the three points set above; if it were counted, x2 and y2 below would be
  // 0.9 instead of 0.6 and 0.3.
  d[3].keypoints[4] = {0.9, 0.9, false};  // invalid ones are not counted
  KeypointsToFaceBoxFilter filter;
  filter.filter(d);
  // Stops on a mismatch, because the lines below index two survivors: d[0] is now the face tagged
  // 0.2 and d[1] the one tagged 0.4.
  ASSERT_EQ(Scores(d), (std::vector<double>{0.2, 0.4}));
  EXPECT_EQ(d[0].box.x1, 0.0);
  EXPECT_EQ(d[0].box.y1, 0.0);
  EXPECT_EQ(d[0].box.x2, tiny);
  EXPECT_EQ(d[0].box.y2, tiny);
  EXPECT_DOUBLE_EQ(d[1].box.x1, 0.4);
  EXPECT_DOUBLE_EQ(d[1].box.y1, 0.2);
  EXPECT_DOUBLE_EQ(d[1].box.x2, 0.6);
  EXPECT_DOUBLE_EQ(d[1].box.y2, 0.3);
  EXPECT_DOUBLE_EQ(d[1].keypoints[1].x, 0.6);  // keypoints unchanged
  EXPECT_FALSE(d[1].keypoints[4].valid);
}

TEST(DefaultDetector, HasTheMergeFilterAloneAndNoInputFilter) {
  platform::testing::TempHome home;
  const std::string dir = std::string(TESSIK_MODELS_DIR) + "/..";
  // Remembers the directory when built, so it has to be declared before the change below. The
  // destructor also runs when an ASSERT leaves the test early.
  struct Cwd {
    std::string old = std::filesystem::current_path().string();
    ~Cwd() { std::filesystem::current_path(old); }
  } cwd;
  std::filesystem::current_path(dir);
  const std::shared_ptr<Detector> detector = create_default_detector();
  ASSERT_NE(detector, nullptr);
  EXPECT_TRUE(detector->runnable());
  EXPECT_NE(dynamic_cast<BlazeFaceDetector*>(detector.get()), nullptr);
  EXPECT_TRUE(detector->input_filters.empty());
  ASSERT_EQ(detector->output_filters.size(), 1u);
  EXPECT_NE(dynamic_cast<MergeOverlappingDetectionsFilter*>(detector->output_filters[0].get()), nullptr);
  EXPECT_EQ(detector->width(), 128u);
  EXPECT_EQ(detector->height(), 128u);
}

// The default detector over face model files that load but may not fit: the
// plain factory throws the construction error, the one for owners that must
// run on gives a detector without a model and says why in one ERROR line.
TEST(DefaultDetector, AModelThatDoesNotFitGivesADetectorWithoutAModel) {
  namespace vt = platform::vandrel::testing;
  struct Case {
    const char* name;
    std::vector<uint8_t> model;  // empty: none installed
    const char* thrown;  // by create_default_detector; nullptr: none
    bool runnable;
    std::vector<std::string> errors;  // tag "facedetector"
  };
  // A wrong shape makes the plain factory throw; unallocatable tensors and a missing file do not,
  // and the missing file logs no error either. The three-picture model holds 3 * 128 * 128 = 49152
  // values, as many as the right shape, so checking the total alone would accept it.
  const Case cases[] = {
      {"fits", testing::BuiltinFaceModel({1, 128, 128, 3}), nullptr, true, {}},
      {"another height", testing::BuiltinFaceModel({1, 160, 128, 3}), "wrong tensor image height", false,
       {"face detection is off: the face model does not fit (wrong tensor image height)"}},
      {"three pictures of one channel", testing::BuiltinFaceModel({3, 128, 128, 1}), "wrong tensor image size", false,
       {"face detection is off: the face model does not fit (wrong tensor image size)"}},
      {"outputs for 895 anchors", testing::BuiltinFaceModel({1, 128, 128, 3}, 895),
       "face model outputs do not match the anchors", false,
       {"face detection is off: the face model does not fit (face model outputs do not match the anchors)"}},
      {"tensors that cannot be allocated", testing::BuiltinFaceModel({1, 128, 128, 3}, 896, false), nullptr, false,
       {"the face model cannot run: its tensors could not be allocated"}},
      {"missing", {}, nullptr, false, {}},
  };
  platform::testing::TempHome home;
  // Declared after home, so it is destroyed first and the process leaves the temporary directory
  // before home goes.
  struct Cwd {
    std::string old = std::filesystem::current_path().string();
    ~Cwd() { std::filesystem::current_path(old); }
  } cwd;
  std::filesystem::current_path(home.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's model; the missing case depends on this, as it writes none.
    std::filesystem::remove_all("facedetector");
    if (!c.model.empty()) testing::WriteModel(".", "facedetector/blazeface_short_range.tflite", c.model);
    try {
      create_default_detector();
      EXPECT_EQ(c.thrown, nullptr);
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.thrown, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.thrown);
    }
    // The first factory call may have logged too; after the reset the log holds the lines of the
    // second.
    vt::reset();
    const std::shared_ptr<Detector> detector = create_default_detector_or_modelless();
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(detector->runnable(), c.runnable);
    EXPECT_NE(dynamic_cast<BlazeFaceDetector*>(detector.get()), nullptr);
    ASSERT_EQ(detector->output_filters.size(), 1u);
    EXPECT_NE(dynamic_cast<MergeOverlappingDetectionsFilter*>(detector->output_filters[0].get()), nullptr);
    std::vector<std::string> errors;
    for (const auto& l : vt::logged())
      if (l.level == 2 && l.tag == "facedetector") errors.push_back(l.message);
    // Compares the whole list, so a missing line or an extra one fails as well.
    EXPECT_EQ(errors, c.errors);
  }
}

}  // namespace
}  // namespace ai::facedetector
