// The backend with a face model that loads but does not fit: it is built all
// the same, with face detection off and one ERROR line saying why, and frames
// go on through auto-framing, as when the model file is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ai/facedetector/testing/face_model_file.h"
#include "backend/pipeline_test_support.h"
#include "pipeline/camera_node.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace backend::testing {
namespace {

// Comes first among the fixture's bases: the model must be in place, and the
// current directory where it is looked for first, before the pipeline is built.
struct WrongFaceModelDir {
  WrongFaceModelDir() {
    ai::facedetector::testing::WriteModel(home.path(), "facedetector/blazeface_short_range.tflite",
                                          ai::facedetector::testing::BuiltinFaceModel({1, 160, 128, 3}));
    std::filesystem::current_path(home.path());
    platform::vandrel::testing::reset();
  }
  ~WrongFaceModelDir() { std::filesystem::current_path(old); }
  platform::testing::TempHome home;
  std::filesystem::path old = std::filesystem::current_path();
};

struct WrongFaceModelTest : WrongFaceModelDir, PipelineTest {};

TEST_F(WrongFaceModelTest, TheBackendRunsWithFaceDetectionOff) {
  std::vector<std::string> errors;
  for (const auto& line : platform::vandrel::testing::logged())
    if (line.level == 2) errors.push_back(line.tag + ": " + line.message);
  EXPECT_NE(std::find(errors.begin(), errors.end(),
                      "facedetector: face detection is off: the face model does not fit (wrong tensor image height)"),
            errors.end())
      << ::testing::PrintToString(errors);
  ASSERT_NE(PipelineParts::cameraman(*pipeline), nullptr);

  // A face request is answered from the frame, with no faces.
  auto face = Call(*pipeline, "cameraman.face_analysis");
  PipelineParts::camera(*pipeline)->on_frame(Frame());
  ASSERT_TRUE(face->settled) << "the frame did not reach the auto-framing filter";
  EXPECT_TRUE(face->resolved) << face->value.dump();
  EXPECT_EQ(face->value, Json::array());
}

}  // namespace
}  // namespace backend::testing
