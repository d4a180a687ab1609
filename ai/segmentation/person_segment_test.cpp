// PersonSegment: the padding rule against OpenCV's morphology, the byte rule,
// the GPU steps before the model, the failures that give an all-person mask,
// and the real model on the astronaut portrait.
#include "ai/segmentation/person_segment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ai/runtime/testing/model_builder.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/test_support.h"
#include "opencl/testing/effect_images.h"
#include "platform/vandrel/vandrel_testapi.h"
#include "platform/base/testing/tree_path.h"

// Reports ThreadSanitizer makes inside libraries it cannot see into: GDAL,
// which OpenCV's image codecs load, takes two of its own mutexes in both
// orders while it registers its drivers; TBB, under OpenCV's resizing and
// morphology, hands memory between its own threads by means the sanitizer
// does not know.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\nrace:libtbb.so\n"; }

namespace {

namespace fs = std::filesystem;
namespace vt = platform::vandrel::testing;
using ai::runtime::testing::ModelBuilder;
using opencl::testing::MaxDiff;
using opencl::testing::ToDevice;
using opencl::testing::ToHost;

std::vector<std::string> Lines(int level) {
  std::vector<std::string> out;
  for (const auto& l : vt::logged())
    if (l.level == level) out.push_back(l.tag + ": " + l.message);
  return out;
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A stand-in model of the real one's shapes: p = mean of the pixel's three
// channels, so a white pixel is person (mask 0) and a black one background
// (mask 255).
std::vector<uint8_t> MeanModel(std::vector<int> input_shape = {1, 144, 256, 3}) {
  ModelBuilder b;
  const int x = b.AddTensor(input_shape);
  const int axis = b.AddInts({1}, {3});
  const int y = b.AddTensor({});
  b.AddOp(40, {x, axis}, {y}, ai::runtime::testing::ReducerOptions(true));
  b.SetInputs({x});
  b.SetOutputs({y});
  return b.Finish();
}

// Runs each test in a fresh current directory (where the segmenter looks for
// its model first) and goes back afterwards.
class PersonSegmentTest : public opencl::testing::ClTest {
 protected:
  void SetUp() override {
    vt::reset();
    old_ = fs::current_path();
    dir_ = fs::path(home_.path()) / "program";
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(old_); }
  void InstallModel(const std::vector<uint8_t>& bytes) { Write(dir_ / PersonSegment::kModelName, bytes); }
  cv::Mat MaskOf(PersonSegment& segmenter, const cv::Mat& frame, uint32_t format = 0) {
    auto mask = segmenter.segment(queue_, ToDevice(queue_, frame, format));
    EXPECT_EQ(mask->format(), PixelFormat_Mono);
    EXPECT_EQ(mask->width(), 256u);
    EXPECT_EQ(mask->height(), 144u);
    return ToHost(queue_, mask);
  }

  platform::testing::TempHome home_;
  fs::path old_, dir_;
};

TEST(PersonSegmentPadding, ExtentFollowsTheFrameHeight) {
  struct Case {
    uint32_t height;
    int32_t padding;
    int32_t extent;
  };
  const Case cases[] = {
      {720, 1, 1},     {1080, 1, 1},  // 1.5 truncated
      {480, 1, 0},     {1080, -3, -4},  // -4.5 truncated toward zero
      {720, 0, 0},     {720, 144, 144}, {720, -144, -144}, {720, 145, 145}, {4320, -30, -180},
      {720, 300, 300}, {720, -300, -300},
      // Held past the mask's diagonal.
      {720, 301, 300}, {1080, 1000, 300}, {720, INT_MAX, 300}, {720, INT_MIN, -300},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PersonSegment::PaddingExtent(c.height, c.padding), c.extent) << c.height << " rows, " << c.padding;
  }
}

TEST(PersonSegmentPadding, ErodesOrDilatesWithTheEllipseOfOpenCV) {
  // A person-like blob with a notch, away from the edges and against them.
  cv::Mat mask(144, 256, CV_8UC1, cv::Scalar(255));
  cv::ellipse(mask, {128, 80}, {50, 60}, 0, 0, 360, cv::Scalar(0), cv::FILLED);
  cv::rectangle(mask, {0, 100}, {30, 143}, cv::Scalar(0), cv::FILLED);
  cv::rectangle(mask, {120, 20}, {123, 60}, cv::Scalar(200), cv::FILLED);
  struct Case {
    int32_t extent;
    int side;
    bool erode;
  };
  for (const Case& c : {Case{1, 3, true}, Case{-4, 9, false}, Case{7, 15, true}, Case{-144, 289, false}}) {
    SCOPED_TRACE(c.extent);
    cv::Mat got = mask.clone();
    PersonSegment::ApplyPadding(got, c.extent);
    const int k = c.side / 2;
    const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, {c.side, c.side}, {k, k});
    cv::Mat want;
    if (c.erode) {
      cv::erode(mask, want, element, {k, k});
    } else {
      cv::dilate(mask, want, element, {k, k});
    }
    EXPECT_EQ(MaxDiff(got, want), 0);
    EXPECT_NE(MaxDiff(got, mask), 0);  // the padding did something
  }
  cv::Mat same = mask.clone();
  PersonSegment::ApplyPadding(same, 0);
  EXPECT_EQ(MaxDiff(same, mask), 0);
  // Beyond the bound the element stays at 601 pixels.
  cv::Mat held = mask.clone(), at_limit = mask.clone();
  PersonSegment::ApplyPadding(held, 100000);
  PersonSegment::ApplyPadding(at_limit, 300);
  EXPECT_EQ(MaxDiff(held, at_limit), 0);
}

TEST(PersonSegmentPadding, AHeldElementStillReachesAcrossTheWholeMask) {
  // One person pixel in a corner, one background pixel in the other: past the
  // diagonal a padding spreads each over the whole mask, as any larger one would.
  cv::Mat person(144, 256, CV_8UC1, cv::Scalar(255)), background(144, 256, CV_8UC1, cv::Scalar(0));
  person.at<uint8_t>(0, 0) = 0;
  background.at<uint8_t>(143, 255) = 255;
  PersonSegment::ApplyPadding(person, 100000);
  PersonSegment::ApplyPadding(background, -100000);
  EXPECT_EQ(cv::countNonZero(person), 0);
  EXPECT_EQ(cv::countNonZero(background), 256 * 144);
}

TEST(PersonSegmentMask, ProbabilityBecomesBackgroundByte) {
  struct Case {
    float p;
    uint8_t byte;
  };
  const Case cases[] = {{1.0f, 0},   {0.0f, 255}, {0.5f, 127}, {0.25f, 191},
                        {1.5f, 0},   {-0.5f, 255},  // held to 0..255
                        {std::numeric_limits<float>::quiet_NaN(), 0}};
  std::vector<float> p(256 * 144, 0.0f);
  for (size_t i = 0; i < std::size(cases); ++i) p[i * 300 + 1] = cases[i].p;
  const cv::Mat mask = PersonSegment::MaskFromProbabilities(p);
  ASSERT_EQ(mask.rows, 144);
  ASSERT_EQ(mask.cols, 256);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(mask.ptr<uint8_t>()[i * 300 + 1], cases[i].byte) << cases[i].p;
  }
  // Row by row: element 256 is the first pixel of the second row.
  p[256] = 1.0f;
  EXPECT_EQ(PersonSegment::MaskFromProbabilities(p).at<uint8_t>(1, 0), 0);
}

TEST_F(PersonSegmentTest, AModelSizedRgbFrameGoesToTheHostAsItIs) {
  auto rgb = ToDevice(queue_, opencl::testing::RandomMat(256, 144, 3, 4), PixelFormat_RGB);
  EXPECT_EQ(PersonSegment::ModelPicture(queue_, rgb), rgb);  // no resize, no conversion

  // Other sizes and channel orders are resized and converted on the device.
  const cv::Mat bgr = opencl::testing::RandomMat(512, 288, 3, 5);
  auto picture = PersonSegment::ModelPicture(queue_, ToDevice(queue_, bgr, PixelFormat_BGR));
  EXPECT_EQ(picture->format(), PixelFormat_RGB);
  EXPECT_EQ(picture->width(), 256u);
  EXPECT_EQ(picture->height(), 144u);
  const cv::Vec3b first = ToHost(queue_, picture).at<cv::Vec3b>(0, 0);
  const cv::Vec3b source = bgr.at<cv::Vec3b>(0, 0);
  EXPECT_EQ(first, cv::Vec3b(source[2], source[1], source[0]));
}

TEST_F(PersonSegmentTest, SegmentsThroughTheModelAndPadsForTheFrameHeight) {
  InstallModel(MeanModel());
  PersonSegment segmenter;
  ASSERT_TRUE(segmenter.ready());
  EXPECT_EQ(Lines(0), std::vector<std::string>{"PersonSegment: PersonSegment initialized successfully"});
  EXPECT_EQ(segmenter.mask_padding(), 1);

  // A white "person" on black: the mask is its negative, eroded or dilated
  // by the extent for the frame's height.
  cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar::all(0));
  cv::ellipse(frame, {640, 400}, {250, 300}, 0, 0, 360, cv::Scalar::all(255), cv::FILLED);
  struct Case {
    int32_t padding;
    uint32_t height;
    int extent;
  };
  for (const Case& c : {Case{0, 720, 0}, Case{1, 720, 1}, Case{1, 480, 0}, Case{-3, 1080, -4}}) {
    SCOPED_TRACE(::testing::Message() << "padding " << c.padding << " at " << c.height);
    segmenter.set_mask_padding(c.padding);
    cv::Mat sized, small, want;
    cv::resize(frame, sized, {static_cast<int>(c.height * 16 / 9), static_cast<int>(c.height)}, 0, 0,
               cv::INTER_NEAREST);
    cv::resize(sized, small, {256, 144}, 0, 0, cv::INTER_NEAREST);
    cv::cvtColor(small, want, cv::COLOR_BGR2GRAY);
    want = 255 - want;
    if (c.extent != 0) {
      const int k = std::abs(c.extent);
      const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * k + 1, 2 * k + 1});
      if (c.extent > 0) cv::erode(want.clone(), want, element);
      else cv::dilate(want.clone(), want, element);
    }
    const cv::Mat got = MaskOf(segmenter, sized);
    EXPECT_EQ(MaxDiff(got, want), 0) << opencl::testing::FirstDiff(got, want);
  }
}

TEST_F(PersonSegmentTest, WithoutAUsableModelEveryMaskIsAllPerson) {
  ModelBuilder no_kernel;
  {
    const int x = no_kernel.AddTensor({1, 144, 256, 3}), y = no_kernel.AddTensor({1, 144, 256, 3});
    no_kernel.AddOp(28, {x}, {y});  // an operation without a kernel: allocation fails
    no_kernel.SetInputs({x});
    no_kernel.SetOutputs({y});
  }
  // The mean model with a second input: resized (a hostile shape the runtime
  // must refuse at allocation), or only listed, never read.
  auto with_second_input = [](std::vector<int> shape, bool resized) {
    ModelBuilder b;
    const int x = b.AddTensor({1, 144, 256, 3});
    const int axis = b.AddInts({1}, {3});
    const int y = b.AddTensor({});
    b.AddOp(40, {x, axis}, {y}, ai::runtime::testing::ReducerOptions(true));
    const int extra = b.AddTensor(std::move(shape));
    std::vector<int> outputs{y};
    if (resized) {
      const int size = b.AddInts({2}, {144, 256}), r = b.AddTensor({1, 144, 256, 4});
      b.AddOp(23, {extra, size}, {r}, ai::runtime::testing::ResizeOptions(false, true));
      outputs.push_back(r);
    }
    b.SetInputs({x, extra});
    b.SetOutputs(outputs);
    return b.Finish();
  };
  // Right size, wrong layout: the probabilities come out 256 rows of 144.
  ModelBuilder transposed;
  {
    const int x = transposed.AddTensor({1, 144, 256, 3});
    const int axis = transposed.AddInts({1}, {3});
    const int mean = transposed.AddTensor({});
    const int y = transposed.AddTensor({});
    transposed.AddOp(40, {x, axis}, {mean}, ai::runtime::testing::ReducerOptions(true));
    transposed.AddOp(22, {mean}, {y}, ai::runtime::testing::ReshapeOptions({1, 256, 144, 1}));
    transposed.SetInputs({x});
    transposed.SetOutputs({y});
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> model;  // empty: none installed
    std::vector<std::string> errors;
  };
  const std::string missing = std::string("TF: Failed to load model ") + PersonSegment::kModelName +
                              " from resource: " + PersonSegment::kModelName + ", pwd: ";
  const Case cases[] = {
      {"missing", {}, {missing, "PersonSegment: Failed to initialize model"}},
      {"allocation fails", no_kernel.Finish(),
       {"PersonSegment: TensorFlow Lite tensor allocation allocation failed"}},
      {"input of another shape", MeanModel({1, 128, 128, 3}),
       {"PersonSegment: unexpected model tensors: input [1,128,128,3] type 1, output [1,128,128,1] type 1 "
        "(want [1,144,256,3] and 144 x 256 floats)"}},
      {"output of the mask's size in another layout", transposed.Finish(),
       {"PersonSegment: unexpected model tensors: input [1,144,256,3] type 1, output [1,256,144,1] type 1 "
        "(want [1,144,256,3] and 144 x 256 floats)"}},
      {"a second input of no rows resized", with_second_input({1, 0, 1000000, 4}, true),
       {"PersonSegment: TensorFlow Lite tensor allocation allocation failed"}},
      {"a second input of no rows and a narrow width resized", with_second_input({1, 0, 3, 4}, true),
       {"PersonSegment: TensorFlow Lite tensor allocation allocation failed"}},
      {"a second input never filled", with_second_input({1, 4}, false),
       {"PersonSegment: unexpected model inputs: 2 (want one [1,144,256,3] float input)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / PersonSegment::kModelName);
    if (!c.model.empty()) InstallModel(c.model);
    vt::reset();
    PersonSegment segmenter;
    EXPECT_FALSE(segmenter.ready());
    std::vector<std::string> errors = Lines(2);
    if (!errors.empty() && c.model.empty()) errors[0] = errors[0].substr(0, missing.size());
    EXPECT_EQ(errors, c.errors);
    EXPECT_TRUE(Lines(0).empty());  // no claim of success

    // A defined mask, logged on the first frame only.
    vt::reset();
    const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar::all(0));
    for (int i = 0; i < 2; ++i) {
      const cv::Mat mask = MaskOf(segmenter, frame);
      EXPECT_EQ(cv::countNonZero(mask), 0);
    }
    EXPECT_EQ(Lines(2), std::vector<std::string>{
                            "PersonSegment: no usable segmentation model: the mask marks the whole frame as person"});
  }
}

TEST_F(PersonSegmentTest, PaddingMayChangeWhileAWorkerSegments) {
  InstallModel(MeanModel());
  PersonSegment segmenter;
  ASSERT_TRUE(segmenter.ready());
  cv::Mat frame(144, 256, CV_8UC3, cv::Scalar::all(0));
  cv::circle(frame, {128, 72}, 40, cv::Scalar::all(255), cv::FILLED);
  auto device = ToDevice(queue_, frame, PixelFormat_RGB);
  segmenter.set_mask_padding(5);  // before the setter's first store
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int32_t i = 0; !done.load(); ++i) segmenter.set_mask_padding(i % 2 ? 5 : -5);
  });
  std::vector<int> person_pixels;
  for (int i = 0; i < 20; ++i) {
    const cv::Mat mask = ToHost(queue_, segmenter.segment(queue_, device));
    person_pixels.push_back(static_cast<int>(mask.total()) - cv::countNonZero(mask));
  }
  done = true;
  setter.join();
  // Every mask is one of the two paddings' (144 rows: extent +-1).
  segmenter.set_mask_padding(5);
  const int grown = 256 * 144 - cv::countNonZero(ToHost(queue_, segmenter.segment(queue_, device)));
  segmenter.set_mask_padding(-5);
  const int shrunk = 256 * 144 - cv::countNonZero(ToHost(queue_, segmenter.segment(queue_, device)));
  EXPECT_GT(grown, shrunk);
  for (int n : person_pixels) EXPECT_TRUE(n == grown || n == shrunk) << n;
}

// ---- the real model --------------------------------------------------------

// testdata/astronaut.png: python3-skimage's astronaut portrait (public
// domain), halved to 256 x 256.
cv::Mat Astronaut() {
  cv::Mat bgr = cv::imread(std::string(TESSIK_TESTDATA_DIR) + "/astronaut.png", cv::IMREAD_COLOR);
  EXPECT_FALSE(bgr.empty());
  return bgr;
}

class RealPersonSegmentTest : public PersonSegmentTest {
 protected:
  void SetUp() override {
    PersonSegmentTest::SetUp();
    const fs::path model = fs::path(TESSIK_MODELS_DIR) / PersonSegment::kModelName;
    if (!fs::exists(model)) GTEST_SKIP() << "scripts/setup-models installs " << model;
    fs::create_symlink(model, dir_ / PersonSegment::kModelName);
  }
};

// Mean of the mask over a rectangle given in fractions of the mask.
double MeanAt(const cv::Mat& mask, double x0, double y0, double x1, double y1) {
  const cv::Rect r(static_cast<int>(x0 * mask.cols), static_cast<int>(y0 * mask.rows),
                   static_cast<int>((x1 - x0) * mask.cols), static_cast<int>((y1 - y0) * mask.rows));
  return cv::mean(mask(r))[0];
}

TEST_F(RealPersonSegmentTest, TheAstronautIsPersonAndTheCornersBackground) {
  PersonSegment segmenter;
  ASSERT_TRUE(segmenter.ready());
  const cv::Mat astronaut = Astronaut();
  segmenter.set_mask_padding(0);

  // Alone: the 256 x 256 portrait, squeezed to the model's 256 x 144.
  const cv::Mat alone = MaskOf(segmenter, astronaut, PixelFormat_BGR);
  EXPECT_LT(MeanAt(alone, 0.30, 0.25, 0.50, 0.45), 60) << "face";
  EXPECT_LT(MeanAt(alone, 0.30, 0.80, 0.60, 1.00), 60) << "chest";
  EXPECT_GT(MeanAt(alone, 0.00, 0.00, 0.10, 0.15), 190) << "top left";
  EXPECT_GT(MeanAt(alone, 0.90, 0.00, 1.00, 0.15), 190) << "top right";

  // Composed at 512 x 512 into a 1280 x 720 frame of plain wall.
  cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(170, 180, 190));
  cv::Mat big;
  cv::resize(astronaut, big, {512, 512});
  big.copyTo(frame(cv::Rect(384, 208, 512, 512)));
  const cv::Mat composed = MaskOf(segmenter, frame, PixelFormat_BGR);
  EXPECT_LT(MeanAt(composed, 0.42, 0.40, 0.50, 0.55), 60) << "face";
  EXPECT_LT(MeanAt(composed, 0.42, 0.85, 0.60, 1.00), 60) << "chest";
  EXPECT_GT(MeanAt(composed, 0.00, 0.00, 0.15, 0.25), 190) << "top left";
  EXPECT_GT(MeanAt(composed, 0.85, 0.00, 1.00, 0.25), 190) << "top right";
  EXPECT_GT(MeanAt(composed, 0.00, 0.40, 0.20, 1.00), 190) << "wall beside";
}

}  // namespace
