/*
 * Builds detectors over a scripted model to check which input tensors the constructor takes, then
 * runs detect on generated frames to follow the filters, the decoding and the pixels that reach
 * the model. Construction tests judge by the exception text, by runnable and by logged lines. The
 * detect tests read back what the script recorded: the model's last input and the number of runs.
 * The log is shared between tests, so code that counts lines resets it first.
 */
#include "ai/facedetector/detector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai/facedetector/testing/scripted_model.h"
#include "image/pixel_format.h"
#include "opencl/crop.h"
#include "opencl/test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace ai::facedetector {
namespace {

using testing::ScriptedDetector;
namespace vt = platform::vandrel::testing;

// Keeps only the "facedetector" tag, in logged order, so lines from the model loader do not
// disturb the counts. Here level 0 carries the success line and level 1 the null-filter warnings.
std::vector<std::string> Logged(int level) {
  std::vector<std::string> out;
  for (const auto& l : vt::logged())
    if (l.level == level && l.tag == "facedetector") out.push_back(l.message);
  return out;
}

TEST(DetectorConstruction, ChecksTheModelInputAgainstTheExpectedSizeWidthFirst) {
  struct Case {
    uint64_t width, height;
    const char* error;  // nullptr: built
  };
  // The model is 128 x 128. At 160 x 160 both sides are wrong and the width message must win; the
  // height message appears only when the width fits.
  const Case cases[] = {
      {128, 128, nullptr},
      {128, 160, "wrong tensor image height"},
      {160, 128, "wrong tensor image width"},
      {160, 160, "wrong tensor image width"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Reset per case: the first case logs the success line, which the refused cases then expect to
    // be absent.
    vt::reset();
    if (!c.error) {
      ScriptedDetector detector(c.width, c.height);
      EXPECT_TRUE(detector.runnable());
      EXPECT_EQ(Logged(0), std::vector<std::string>{"detector initialized successfully"});
      continue;
    }
    try {
      ScriptedDetector detector(c.width, c.height);
      ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_TRUE(Logged(0).empty());
  }
}

TEST(DetectorConstruction, AnInputOfOtherChannelsIsRefusedBeforeAnythingIsWrittenIntoIt) {
  // The read into the tensor writes 128 x 128 x 3 floats.
  for (int channels : {1, 4}) {
    SCOPED_TRACE(channels);
    try {
      // The tensor would hold 16384 floats with one channel and 65536 with four, against the 49152
      // written; with one channel the write would run past its end.
      testing::ModelShape shape;
      shape.channels = channels;
      ScriptedDetector detector(128, 128, shape);
      ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "wrong tensor image size");
    }
  }
}

TEST(DetectorConstruction, OnlyOneInputOfOnePictureIsTaken) {
  // The read writes one 128 x 128 RGB picture into input 0: three pictures of
  // one channel have its byte count but not its layout, and a second input
  // would never be filled.
  struct Case {
    const char* name;
    std::vector<int> input;
    bool second_input;
  };
  // Each input 0 holds 128 x 128 x 3 = 49152 elements, so an element count alone would accept all
  // three; the shape and the number of inputs have to be checked too.
  const Case cases[] = {
      {"three pictures of one channel", {3, 128, 128, 1}, false},
      {"a 5-D picture", {1, 128, 128, 3, 1}, false},
      {"a second input", {1, 128, 128, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Script script;
    ai::runtime::testing::ModelBuilder b;
    const int x = b.AddTensor(c.input);
    const int regressors = b.AddTensor({1, 896, 16}), scores = b.AddTensor({1, 896, 1});
    std::vector<uint8_t> options(sizeof(testing::Script*));
    // The operator's options carry the address of script as raw bytes, so script is declared
    // outside the try block and outlives any detector built there.
    testing::Script* p = &script;
    std::memcpy(options.data(), &p, sizeof p);
    b.AddOp(32, {x}, {regressors, scores}, nullptr, "TessikScriptedFaceOutputs", options);
    // The extra tensor exists only in the second-input case and no operator reads it. Input 0 is
    // well formed there, so the refusal can only come from the input count.
    b.SetInputs(c.second_input ? std::vector<int>{x, b.AddTensor({1, 4})} : std::vector<int>{x});
    b.SetOutputs({regressors, scores});
    const std::vector<uint8_t> file = b.Finish();
    class Plain : public Detector {
     public:
      Plain(std::unique_ptr<TF::Model> model) : Detector(std::move(model), testing::ScriptedResolver(), 128, 128) {}
      void decode(std::vector<FaceDetection>&) override {}
    };
    try {
      Plain detector(TF::Model::BuildFromBuffer(file.data(), file.size()));
      // Reached only if the constructor accepted the model. A model that failed to load would not
      // throw either, and this check tells the two apart.
      EXPECT_TRUE(detector.runnable());
      ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "wrong tensor image size");
    }
  }
}

TEST(DetectorConstruction, AMissingModelGivesADetectorWhoseRunsFail) {
  vt::reset();
  class Plain : public Detector {
   public:
    Plain() : Detector(Options{"facedetector/none.tflite", 128, 128}) {}
    // Adds an entry so that a decode reached by mistake would show: kept would no longer have its
    // two elements.
    void decode(std::vector<FaceDetection>& d) override { d.emplace_back(); }
  } detector;
  EXPECT_FALSE(detector.runnable());
  EXPECT_EQ(detector.input_tensor(), nullptr);
  EXPECT_TRUE(Logged(0).empty());
  // The load failure is logged under the tag "TF", which Logged drops, so the whole log is
  // searched.
  bool tf_line = false;
  for (const auto& l : vt::logged()) tf_line |= l.tag == "TF" && l.level == 2;
  EXPECT_TRUE(tf_line);

  std::vector<FaceDetection> kept(2);
  // Left null, so the call also shows that detect gives up without needing an image.
  std::shared_ptr<opencl::Image> frame;
  auto context = opencl::testing::SharedContext();
  auto allocator = std::make_shared<opencl::BasicAllocator>(context);
  opencl::Queue queue(context, allocator);
  EXPECT_FALSE(detector.detect(kept, queue, frame));
  EXPECT_EQ(kept.size(), 2u);
}

// The score serves as the detection's identity in the tests; the box is the same for each.
FaceDetection Tagged(double score) {
  FaceDetection d;
  d.score = score;
  d.box = {0.1, 0.1, 0.2, 0.2};
  return d;
}

// Notes its name in a shared list on every call.
class Recorder : public InputFilter, public OutputFilter {
 public:
  // calls is borrowed and shared by several recorders, so it must outlive them.
  Recorder(std::string name, std::vector<std::string>* calls) : name_(std::move(name)), calls_(calls) {}
  void filter(opencl::Queue&, std::shared_ptr<opencl::Image>&) override { calls_->push_back(name_); }
  void filter(std::vector<FaceDetection>& d) override {
    // Notes the size before adding an entry, so the next filter's note proves that it received
    // this one's result: "out1:1" leaves two entries and "out2:2" follows.
    calls_->push_back(name_ + ":" + std::to_string(d.size()));
    d.push_back(Tagged(static_cast<double>(calls_->size())));
  }

 private:
  std::string name_;
  std::vector<std::string>* calls_;
};

class DetectTest : public opencl::testing::ClTest {
 protected:
  void SetUp() override { vt::reset(); }
  // A width x height frame of the given code with channel bytes from a ramp.
  std::shared_ptr<opencl::Image> Frame(uint32_t format, uint32_t width, uint32_t height, bool swap = false) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 3);
    // Neighbouring bytes of a pixel differ by 37 modulo 251, so its channels are distinct and a
    // wrong channel order cannot go unnoticed. The first pixel is 0, 37, 74 and the second 112,
    // 149, 186.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 37 + i / 3) % 251);
    // Exchanges the first and third byte of each pixel, so a BGR frame shows the same picture as
    // the unswapped RGB one.
    if (swap)
      for (size_t i = 0; i < px.size(); i += 3) std::swap(px[i], px[i + 2]);
    return DeviceImage(format, width, height, px);
  }
};

TEST_F(DetectTest, NullFiltersAreSkippedWithOneWarningEachWhileTheOthersRunInOrder) {
  ScriptedDetector detector;
  detector.detections = {Tagged(0.9)};
  std::vector<std::string> calls;
  detector.input_filters = {std::make_shared<Recorder>("in1", &calls), nullptr,
                            std::make_shared<Recorder>("in2", &calls)};
  detector.output_filters = {std::make_shared<Recorder>("out1", &calls), nullptr,
                             std::make_shared<Recorder>("out2", &calls)};
  // Three stale entries: had they survived, the first output filter would have noted "out1:4".
  std::vector<FaceDetection> d = {Tagged(0.1), Tagged(0.2), Tagged(0.3)};
  auto frame = Frame(PixelFormat_RGB, 128, 128);
  ASSERT_TRUE(detector.detect(d, queue_, frame));
  // The list was emptied before decoding; each output filter saw the one before's result.
  EXPECT_EQ(calls, (std::vector<std::string>{"in1", "in2", "out1:1", "out2:2"}));
  // One decoded detection plus one from each of the two output filters; the decoded one stays in
  // front.
  EXPECT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].score, 0.9);
  EXPECT_EQ(Logged(1), (std::vector<std::string>{"some opencl input filter is nullptr", "some output filter is nullptr"}));
  ASSERT_TRUE(detector.detect(d, queue_, frame));
  // The log was not reset in between, so the two warnings of the second run add to the first two.
  EXPECT_EQ(Logged(1).size(), 4u);
  EXPECT_EQ(detector.decodes, 2);
}

TEST_F(DetectTest, AFailedRunLeavesTheCallersListUntouched) {
  ScriptedDetector detector;
  detector.detections = {Tagged(0.9)};
  std::vector<std::string> calls;
  detector.output_filters = {std::make_shared<Recorder>("out", &calls)};
  std::vector<FaceDetection> d = {Tagged(0.1), Tagged(0.2)};
  auto frame = Frame(PixelFormat_RGB, 128, 128);
  detector.script().fail = true;
  EXPECT_FALSE(detector.detect(d, queue_, frame));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].score, 0.1);
  EXPECT_EQ(d[1].score, 0.2);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(detector.decodes, 0);
  // The model was run once, so the false result comes from the run itself and not from an earlier
  // exit.
  EXPECT_EQ(detector.script().runs, 1);
}

TEST_F(DetectTest, TheModelSeesRgbFloatsWhateverTheFrameOrder) {
  // At the model's size the frame is not resized: the input is byte / 255 in
  // RGB order, and a BGR frame of the same picture gives the same input.
  ScriptedDetector detector;
  auto rgb = Frame(PixelFormat_RGB, 128, 128);
  const std::vector<uint8_t> bytes = Pixels(rgb);
  std::vector<FaceDetection> d;
  ASSERT_TRUE(detector.detect(d, queue_, rgb));
  // Copied, because the script's input is replaced by the next run.
  const std::vector<float> from_rgb = detector.script().input;
  ASSERT_EQ(from_rgb.size(), bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_FLOAT_EQ(from_rgb[i], bytes[i] / 255.0f) << i;

  auto bgr = Frame(PixelFormat_BGR, 128, 128, true);
  ASSERT_TRUE(detector.detect(d, queue_, bgr));
  // Compared exactly: swapping channels only reorders values and must not change their rounding.
  EXPECT_TRUE(detector.script().input == from_rgb);

  // Larger frames are scaled first; the order still does not matter.
  auto big_rgb = Frame(PixelFormat_RGB, 300, 200), big_bgr = Frame(PixelFormat_BGR, 300, 200, true);
  ASSERT_TRUE(detector.detect(d, queue_, big_rgb));
  const std::vector<float> scaled = detector.script().input;
  ASSERT_TRUE(detector.detect(d, queue_, big_bgr));
  EXPECT_TRUE(detector.script().input == scaled);
  EXPECT_EQ(scaled.size(), 128u * 128 * 3);
}

// Puts the middle of the frame in its place.
class Cropper : public InputFilter {
 public:
  void filter(opencl::Queue& queue, std::shared_ptr<opencl::Image>& frame) override {
    // Both ranges span 128 pixels (10 to 138, 20 to 148), so the crop already has the model's
    // size.
    frame = opencl::Crop(queue, frame, 10, 138, 20, 148);
    made = frame;
  }
  std::shared_ptr<opencl::Image> made;
};

TEST_F(DetectTest, TheFrameReferenceRefersToWhatAnInputFilterPutInItsPlace) {
  ScriptedDetector detector;
  auto cropper = std::make_shared<Cropper>();
  detector.input_filters = {cropper};
  auto frame = Frame(PixelFormat_RGB, 200, 200);
  // Holding the old image keeps it alive, so the crop cannot reuse its address and the pointer
  // comparison below means something.
  const auto original = frame;
  std::vector<FaceDetection> d;
  ASSERT_TRUE(detector.detect(d, queue_, frame));
  EXPECT_NE(frame, original);
  EXPECT_EQ(frame, cropper->made);
  EXPECT_EQ(frame->width(), 128u);
  // The model saw the crop itself (no resize at 128 x 128).
  const std::vector<uint8_t> bytes = Pixels(frame);
  // Samples 50 of the 49152 values. 997 is not a multiple of 3, so the samples move through all
  // three channels.
  for (size_t i = 0; i < bytes.size(); i += 997) ASSERT_FLOAT_EQ(detector.script().input[i], bytes[i] / 255.0f);
}

}  // namespace
}  // namespace ai::facedetector
