// The two real model files, as scripts/setup-models installs them, on both
// paths: output shapes, what the face model finds on the astronaut portrait
// (set against another runtime's figures), the person mask, and agreement
// between the paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ai/runtime/tensorflow.h"
#include "ai/runtime/testing/run_model.h"
#include "platform/base/testing/tree_path.h"

namespace {

using ai::runtime::InterpreterBuilder;
using ai::runtime::kOpOk;
using ai::runtime::Model;
using ai::runtime::Shape;
using ai::runtime::testing::MaxDiff;

const std::string kFace = std::string(TESSIK_MODELS_DIR) + "/facedetector/blazeface_short_range.tflite";
const std::string kSegmentation = std::string(TESSIK_MODELS_DIR) + "/selfie_segmentation_landscape.tflite";

// testdata/astronaut.png: the astronaut portrait of python3-skimage's data
// (a public-domain NASA photograph), halved to 256 x 256 by 2 x 2 averages.
cv::Mat Astronaut(int width, int height) {
  cv::Mat bgr = cv::imread(std::string(TESSIK_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR);
  EXPECT_FALSE(bgr.empty());
  cv::Mat rgb, small, f;
  // OpenCV loads colour images as blue, green, red, and the input here is wanted as red, green,
  // blue.
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  // The picture is stretched to the asked size without keeping its proportions. A feature
  // therefore stays at the same fraction of the width and height, and the tests can use 0.44, 0.25
  // for the face at both 128 x 128 and 256 x 144.
  cv::resize(rgb, small, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  // Bytes from 0 to 255 become floats from 0 to 1.
  small.convertTo(f, CV_32FC3, 1.0 / 255.0);
  return f;
}

// Reads the pixels as one run of floats, so the image must hold 32-bit floats with no gaps between
// rows. A 128 x 128 image of 3 channels gives 49152 values.
std::vector<float> Flat(const cv::Mat& m) {
  const float* p = m.ptr<float>();
  return {p, p + m.total() * m.channels()};
}

// Copies of the results, which stay valid after another run or after the interpreter is gone.
struct Outputs {
  std::vector<std::vector<float>> values;
  std::vector<Shape> shapes;
};

// Holds a resolver, a model and an interpreter for one test. Members are destroyed in reverse
// order, so the interpreter goes before the model and the resolver it was built from. Check ok()
// before calling interpreter() or Run.
class RealModel {
 public:
  // A file that does not load leaves ok_ false and no interpreter. The path and the thread count
  // are set before AllocateTensors, so that allocation already knows them.
  RealModel(const std::string& path, bool fast, int threads = 1) {
    model_ = Model::BuildFromFile(path.c_str());
    if (!model_) return;
    InterpreterBuilder(*model_, resolver_)(&interpreter_);
    interpreter_->SetUseFastPath(fast);
    interpreter_->SetNumThreads(threads);
    ok_ = interpreter_->AllocateTensors() == kOpOk;
  }
  bool ok() const { return ok_; }
  ai::runtime::Interpreter& interpreter() { return *interpreter_; }
  Outputs Run(const std::vector<float>& input) {
    Outputs out;
    auto* t = interpreter_->input_tensor(0);
    EXPECT_EQ(t->bytes, input.size() * sizeof(float));
    std::copy(input.begin(), input.end(), t->data_as<float>());
    EXPECT_EQ(interpreter_->Invoke(), kOpOk);
    for (size_t i = 0; i < interpreter_->outputs().size(); ++i) {
      const auto* o = interpreter_->output_tensor(i);
      // The outputs are taken as 32-bit floats, hence four bytes to a value.
      out.values.emplace_back(o->data_as<float>(), o->data_as<float>() + o->bytes / 4);
      out.shapes.push_back(o->dims);
    }
    return out;
  }

 private:
  TF::CustomResolver resolver_;
  std::unique_ptr<Model> model_;
  std::unique_ptr<ai::runtime::Interpreter> interpreter_;
  bool ok_ = false;
};

class RealModels : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so missing files give this one
    // message instead of a string of later failures.
    ASSERT_TRUE(std::filesystem::exists(kFace) && std::filesystem::exists(kSegmentation))
        << "the model files are missing under " << TESSIK_MODELS_DIR << ": run scripts/setup-models";
  }
};

// Anchor centre of row i of the short-range face model: a 16 x 16 grid of 2
// anchors, then an 8 x 8 grid of 6.
std::pair<float, float> AnchorCentre(int i) {
  if (i < 512) return {((i / 2) % 16 + 0.5f) / 16, ((i / 2) / 16 + 0.5f) / 16};
  i -= 512;
  return {((i / 6) % 8 + 0.5f) / 8, ((i / 6) / 8 + 0.5f) / 8};
}

TEST_F(RealModels, FaceModelFindsTheAstronautsFace) {
  const auto input = Flat(Astronaut(128, 128));
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast path" : "reference kernels");
    RealModel face(kFace, fast);
    ASSERT_TRUE(face.ok());
    const Outputs out = face.Run(input);
    ASSERT_EQ(out.shapes.size(), 2u);
    EXPECT_EQ(out.shapes[0], (Shape{1, 896, 16}));
    EXPECT_EQ(out.shapes[1], (Shape{1, 896, 1}));
    const auto& scores = out.values[1];
    // Sorts row numbers instead of the scores, because the row is needed to find the anchor and
    // the box.
    std::vector<int> order(896);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] > scores[b]; });
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 4), (std::vector<int>{141, 143, 111, 109}));
    EXPECT_NEAR(scores[order[0]], 2.0f, 0.2f);
    EXPECT_NEAR(scores[order[3]], 1.65f, 0.2f);
    const int best = order[0];
    const auto [ax, ay] = AnchorCentre(best);
    // Each row has 16 values. The first two are the box centre's distance from the anchor centre
    // and the next two its width and height, all in pixels of the 128-pixel input. A width of
    // 0.185 is thus about 23.7 pixels.
    const float* r = &out.values[0][best * 16];
    EXPECT_NEAR(ax + r[0] / 128, 0.44f, 0.02f);
    EXPECT_NEAR(ay + r[1] / 128, 0.25f, 0.02f);
    EXPECT_NEAR(r[2] / 128, 0.185f, 0.02f);
    EXPECT_NEAR(r[3] / 128, 0.185f, 0.02f);
  }
}

TEST_F(RealModels, FaceModelFindsNothingOnUniformGrey) {
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast path" : "reference kernels");
    RealModel face(kFace, fast);
    ASSERT_TRUE(face.ok());
    const Outputs out = face.Run(std::vector<float>(128 * 128 * 3, 0.5f));
    // Even the best row must stay far below the score of about 2 that the portrait reaches.
    EXPECT_LT(*std::max_element(out.values[1].begin(), out.values[1].end()), -3.2f);
  }
}

TEST_F(RealModels, SegmentationMaskIsHighOnThePersonAndLowInTheTopCorners) {
  const auto input = Flat(Astronaut(256, 144));
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast path" : "reference kernels");
    RealModel seg(kSegmentation, fast);
    ASSERT_TRUE(seg.ok());
    // On the fast path every node must be taken over; with it off, none may be.
    EXPECT_EQ(seg.interpreter().fast_nodes_size(), fast ? seg.interpreter().nodes_size() : 0u);
    const Outputs out = seg.Run(input);
    ASSERT_EQ(out.shapes.size(), 1u);
    EXPECT_EQ(out.shapes[0], (Shape{1, 144, 256, 1}));
    const auto& p = out.values[0];
    ASSERT_EQ(p.size(), 144u * 256);
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](float v) { return v >= 0.0f && v <= 1.0f; }));
    auto at = [&](float fx, float fy) { return p[static_cast<int>(fy * 144) * 256 + static_cast<int>(fx * 256)]; };
    EXPECT_GT(at(0.44f, 0.25f), 0.9f) << "face";
    EXPECT_GT(at(0.50f, 0.80f), 0.9f) << "chest";
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) {
        // A fatal check stops at the first bad pixel rather than reporting up to 1200 of them.
        ASSERT_LT(p[y * 256 + x], 0.1f) << "top left " << x << "," << y;
        ASSERT_LT(p[y * 256 + 255 - x], 0.1f) << "top right " << x << "," << y;
      }
  }
}

TEST_F(RealModels, BothPathsAgreeOnEveryThreadCount) {
  struct Case {
    const std::string* path;
    int width, height;
    float tolerance;
  };
  const Case cases[] = {{&kFace, 128, 128, 1e-3f}, {&kSegmentation, 256, 144, 1e-4f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.path);
    const auto input = Flat(Astronaut(c.width, c.height));
    // The reference kernels run once per model, on the default single thread, and serve as the
    // measure for both thread counts.
    RealModel reference(*c.path, false);
    ASSERT_TRUE(reference.ok());
    const Outputs want = reference.Run(input);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      RealModel fast(*c.path, true, threads);
      ASSERT_TRUE(fast.ok());
      const Outputs got = fast.Run(input);
      // The counts must match before want.values is indexed by the outputs of the other run.
      ASSERT_EQ(got.values.size(), want.values.size());
      for (size_t i = 0; i < got.values.size(); ++i) {
        const auto d = MaxDiff(got.values[i], want.values[i]);
        EXPECT_LE(d.max, c.tolerance) << "output " << i << " at " << d.at;
      }
    }
  }
}

}  // namespace
