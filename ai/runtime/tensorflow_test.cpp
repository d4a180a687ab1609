/*
 * Checks where model files are looked for, what is logged when none loads, and how the wrapper and
 * the image view behave. The loading tests run in a temporary current directory, write small
 * models there and read back a tensor name or the captured log lines. The wrapper tests build
 * their models in memory, and the image view is tested on tensors filled in by hand.
 */
#include "ai/runtime/tensorflow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ai/runtime/tensor_image.h"
#include "ai/runtime/testing/model_builder.h"
#include "image/pixel_format.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

namespace fs = std::filesystem;
using ai::runtime::testing::ModelBuilder;

// A one-node model whose input tensor carries `name`, so that a test can tell
// which file was loaded.
std::vector<uint8_t> NamedModel(const std::string& name) {
  ModelBuilder b;
  // This tensor must be added first, because InputName reads the name of tensor 0.
  const int x = b.AddTensor({1, 2, 3, 4}, tessik::modelfile::FileTensorType_FLOAT32, {}, name);
  const int y = b.AddTensor({1, 2, 3, 4});
  b.AddOp(19, {x}, {y});
  b.SetInputs({x});
  b.SetOutputs({y});
  return b.Finish();
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a test loads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs a test in a fresh current directory and goes back afterwards.
class InTempDir : public ::testing::Test {
 protected:
  // Clears the captured log and remembers the old directory before moving. The order matters,
  // since current_path would otherwise return the new one.
  void SetUp() override {
    platform::vandrel::testing::reset();
    old_ = fs::current_path();
    dir_ = fs::path(home_.path()) / "program";
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  // Runs before the members are destroyed, so the process has left the temporary directory by the
  // time home_ goes away.
  void TearDown() override { fs::current_path(old_); }
  std::vector<platform::vandrel::testing::LogLine> Errors() {
    std::vector<platform::vandrel::testing::LogLine> out;
    for (auto& l : platform::vandrel::testing::logged())
      if (l.level == 2) out.push_back(l);
    return out;
  }
  platform::testing::TempHome home_;
  fs::path old_, dir_;
};

// The text lies inside the model's own buffer and is valid only while that model lives.
const char* InputName(const TF::Model& model) {
  return model.root()->subgraphs()->Get(0)->tensors()->Get(0)->name()->c_str();
}

TEST_F(InTempDir, TheCurrentDirectoryComesBeforeModels) {
  Write(dir_ / "facedetector/x.tflite", NamedModel("from the program folder"));
  Write(dir_ / "models/facedetector/x.tflite", NamedModel("from models"));
  auto model = TF::load_model("facedetector/x.tflite");
  ASSERT_NE(model, nullptr);
  EXPECT_STREQ(InputName(*model), "from the program folder");
  // With the first file gone, the same name must now lead to the copy under "models/".
  fs::remove(dir_ / "facedetector/x.tflite");
  model = TF::load_model("facedetector/x.tflite");
  ASSERT_NE(model, nullptr);
  EXPECT_STREQ(InputName(*model), "from models");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(InTempDir, AMissingOrDamagedModelLogsItsNameTwiceAndTheDirectory) {
  // These 64 equal bytes open as a file but are no model, so this name tests a refused file and
  // the other a missing one.
  Write(dir_ / "models/broken.tflite", std::vector<uint8_t>(64, 0x5a));
  for (const std::string name : {"facedetector/none.tflite", "broken.tflite"}) {
    SCOPED_TRACE(name);
    // Clearing the log for each name keeps the count of one error line exact.
    platform::vandrel::testing::reset();
    EXPECT_EQ(TF::load_model(name), nullptr);
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].tag, "TF");
    EXPECT_EQ(errors[0].message, "Failed to load model " + name + " from resource: " + name +
                                     ", pwd: " + fs::current_path().string());
  }
}

TEST_F(InTempDir, AnUnreadableCurrentDirectoryGoesIntoTheLineInstead) {
  const fs::path gone = dir_ / "gone";
  fs::create_directories(gone);
  fs::current_path(gone);
  // Linux lets a process remove its own current directory; asking for its path then fails, which
  // is the case wanted here.
  fs::remove(gone);
  std::unique_ptr<TF::Model> model;
  EXPECT_NO_THROW(model = TF::load_model("x.tflite"));
  EXPECT_EQ(model, nullptr);
  const auto errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  const std::string& m = errors[0].message;
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // system's own error text open.
  EXPECT_EQ(m.rfind("Failed to load model x.tflite from resource: x.tflite, pwd: (unknown: ", 0), 0u) << m;
  EXPECT_NE(m.find("current path"), std::string::npos) << m;  // the exception's own text
}

TEST(TensorFlow, RunsAModelAndShowsItsOutputsAsFloats) {
  const auto bytes = NamedModel("in");
  TF::CustomResolver resolver;
  // The wrapper takes ownership of the model, while bytes stays with the test.
  TF::TensorFlow tf(TF::Model::BuildFromBuffer(bytes.data(), bytes.size()), resolver);
  ASSERT_TRUE(tf.allocated());
  // The constructor asks for -1 threads, which the interpreter turns into one.
  EXPECT_EQ(tf.interpreter()->num_threads(), 1);
  float* in = tf.interpreter()->typed_input_tensor<float>(0);
  // Odd positions hold their index and even ones its negative: in[2] is -2 and comes out as 0,
  // in[3] is 3 and stays 3.
  for (int i = 0; i < 24; ++i) in[i] = static_cast<float>(i % 2 ? i : -i);
  ASSERT_TRUE(tf.invoke());
  const auto out = tf.output(0);
  ASSERT_EQ(out.size(), 24u);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 3.0f);
  // The model has one output, so index 1 gives an empty span instead of an error.
  EXPECT_TRUE(tf.output(1).empty());
}

TEST(TensorFlow, WithoutAModelOrARunnableGraphEveryRunFails) {
  TF::CustomResolver resolver;
  // A null model is accepted, and each call has to cope with the absent interpreter.
  TF::TensorFlow none(nullptr, resolver);
  EXPECT_EQ(none.interpreter(), nullptr);
  EXPECT_FALSE(none.invoke());
  EXPECT_TRUE(none.output(0).empty());

  ModelBuilder b;
  const int x = b.AddTensor({1, 4}), y = b.AddTensor({1, 4});
  b.AddOp(28, {x}, {y});  // no kernel
  b.SetInputs({x});
  b.SetOutputs({y});
  const auto bytes = b.Finish();
  TF::TensorFlow cannot(TF::Model::BuildFromBuffer(bytes.data(), bytes.size()), resolver);
  EXPECT_FALSE(cannot.allocated());
  EXPECT_FALSE(cannot.invoke());
  // output also looks at allocated(), so a graph that could not be allocated shows no data.
  EXPECT_TRUE(cannot.output(0).empty());
}

TEST(TensorImage, ATensorSeenAsAnImage) {
  ai::runtime::Tensor t;
  t.type = ai::runtime::kTypeFloat32;
  t.dims = {1, 144, 256, 3};
  std::vector<float> data(144 * 256 * 3);
  t.data = data.data();
  image::Tensor view(t, PixelFormat_RGBF);
  EXPECT_EQ(view.width(), 256u);
  EXPECT_EQ(view.height(), 144u);
  // A pixel is three 32-bit floats, 12 bytes, so a row takes 3072.
  EXPECT_EQ(view.stride(), 256 * 12);
  EXPECT_EQ(view.format(), PixelFormat_RGBF);
  EXPECT_EQ(view.data(), reinterpret_cast<uint8_t*>(data.data()));
  ai::runtime::Tensor flat;
  flat.dims = {896};
  // With a single dimension there is no index 2 to read, and the width falls back to 0.
  EXPECT_EQ(image::Tensor(flat, PixelFormat_MonoF).width(), 0u);
}

}  // namespace
