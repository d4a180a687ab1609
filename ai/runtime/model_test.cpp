/*
 * Feeds damaged, hand-built and real model files to the loader and checks what comes out. The
 * small files come from ModelBuilder, pass through Model::BuildFromBuffer as bytes, and a
 * CapturingReporter collects the reasons for refusal, so a test can check both the missing model
 * and the message. The tests on real files go further: a damaged copy that still loads is built,
 * allocated and invoked, which shows that the load checks and the interpreter together cope with
 * it. Those tests need the installed model files.
 */
#include "ai/runtime/model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "ai/runtime/tensorflow.h"
#include "ai/runtime/testing/model_builder.h"
#include "ai/runtime/testing/run_model.h"
#include "platform/base/testing/tree_path.h"

namespace ai::runtime {
namespace {

using testing::CapturingReporter;
using testing::ModelBuilder;
namespace mf = tessik::modelfile;

// Each row builds one file with a single fault and names a piece of the message it must cause. To
// cover a new check, add a row whose file is sound apart from that fault, or an earlier check may
// report first.
TEST(Model, DamagedStructuresAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::vector<uint8_t> (*file)();
    const char* message;
  };
  const Case cases[] = {
      {"empty", [] { return std::vector<uint8_t>{}; }, "is not a model"},
      {"another identifier",
       [] {
         ModelBuilder b;
         auto f = b.Finish();
         // A flatbuffer starts with a four-byte root offset and keeps its file identifier in bytes
         // 4 to 7, so this spoils the identifier and leaves the tables intact.
         f[4] = 'X';
         return f;
       },
       "no model identifier"},
      {"a constant shorter than its shape",
       [] {
         ModelBuilder b;
         // Three 32-bit floats take 12 bytes, and the constant brings 8.
         b.AddTensor({3}, mf::FileTensorType_FLOAT32, std::vector<uint8_t>(8));
         return b.Finish();
       },
       "constant of 8 bytes for a shape of 12 bytes"},
      {"a constant longer than its shape",
       [] {
         ModelBuilder b;
         // Four 16-bit floats take 8 bytes. A surplus is refused just as a shortage is: the sizes
         // must be equal.
         b.AddTensor({2, 2}, mf::FileTensorType_FLOAT16, std::vector<uint8_t>(12));
         return b.Finish();
       },
       "constant of 12 bytes for a shape of 8 bytes"},
      {"a buffer index past the buffers",
       [] {
         ModelBuilder b;
         b.SetBufferIndex(b.AddTensor({2}), 7);
         return b.Finish();
       },
       "names buffer 7 of 1"},
      {"a negative dimension", [] { ModelBuilder b; b.AddTensor({1, -4}); return b.Finish(); }, "negative or too large"},
      {"a shape past 2^31 elements",
       [] { ModelBuilder b; b.AddTensor({65536, 65536}); return b.Finish(); }, "negative or too large"},
      {"seven dimensions",
       [] { ModelBuilder b; b.AddTensor({1, 1, 1, 1, 1, 1, 1}); return b.Finish(); }, "7 dimensions"},
      {"an unknown element type",
       [] { ModelBuilder b; b.AddTensor({1}, static_cast<mf::FileTensorType>(42)); return b.Finish(); }, "unknown type 42"},
      {"an operator input past the tensors",
       [] {
         ModelBuilder b;
         b.AddTensor({1});
         b.AddOp(19, {5}, {0});
         return b.Finish();
       },
       "Inputs of operator 0 names tensor 5 of 1"},
      {"an operator output left out",
       [] {
         ModelBuilder b;
         b.AddTensor({1});
         // Index -1 stands for a tensor left out, which an output may not be.
         b.AddOp(19, {0}, {-1});
         return b.Finish();
       },
       "Outputs of operator 0 names tensor -1 of 1"},
      {"an operator code index past the codes",
       [] {
         ModelBuilder b;
         b.AddTensor({1});
         b.AddOp(19, {0}, {0});
         // The single AddOp leaves one operator code in the file, so index 3 lies past the table.
         b.SetCodeIndex(0, 3);
         return b.Finish();
       },
       "names operator code 3 of 1"},
      {"a graph input past the tensors",
       [] {
         ModelBuilder b;
         b.AddTensor({1});
         // The only tensor has index 0, which makes 1 the first index out of range.
         b.SetInputs({1});
         return b.Finish();
       },
       "Graph input list 0 names tensor 1 of 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = c.file();
    CapturingReporter reporter;
    EXPECT_EQ(Model::BuildFromBuffer(file.data(), file.size(), &reporter), nullptr);
    // Only a part of the text is looked for, so the wording around it may change. On failure
    // everything reported is printed.
    EXPECT_NE(reporter.all().find(c.message), std::string::npos) << reporter.all();
  }
}

TEST(Model, OperatorCodeIsTheLargerOfItsTwoFields) {
  flatbuffers::FlatBufferBuilder b;
  struct Case {
    int8_t deprecated;
    int32_t code;
    int32_t want;
  };
  // The pair 127 and 117 gives 127 and the pair 0 and 117 gives 117, so neither field wins by its
  // position.
  for (const Case& c : {Case{3, 0, 3}, Case{127, 117, 127}, Case{6, 6, 6}, Case{0, 117, 117}, Case{4, 0, 4}}) {
    b.Clear();
    b.Finish(mf::CreateOperatorCode(b, c.deprecated, 0, 1, c.code));
    // The pointer leads into the builder's own buffer, so it must be used before the next Clear.
    const auto* code = flatbuffers::GetRoot<mf::OperatorCode>(b.GetBufferPointer());
    EXPECT_EQ(OperatorCodeOf(code), c.want);
  }
  // A file with only the old field still runs its operators.
  ModelBuilder m;
  const int x = m.AddTensor({1, 4}), y = m.AddTensor({1, 4});
  m.AddOp(19, {x}, {y});
  m.SetInputs({x});
  m.SetOutputs({y});
  m.UseDeprecatedCodes(true);
  // The operator turns negative values into zero and keeps the others, which shows that the right
  // kernel was found through the old field.
  const auto run = testing::RunModel(m.Finish(), {{-1, 2, -3, 4}}, true);
  ASSERT_TRUE(run.invoked) << run.errors;
  EXPECT_EQ(run.outputs[0], (std::vector<float>{0, 2, 0, 4}));
}

TEST(Model, FilesThatCannotBeMappedAreReported) {
  CapturingReporter reporter;
  EXPECT_EQ(Model::BuildFromFile("/nonexistent/model.tflite", &reporter), nullptr);
  // A directory exists, unlike the path above, so it has to be refused for another reason than a
  // missing file.
  EXPECT_EQ(Model::BuildFromFile("/tmp", &reporter), nullptr);
  ASSERT_EQ(reporter.lines.size(), 2u);
  EXPECT_NE(reporter.lines[0].find("/nonexistent/model.tflite"), std::string::npos);
  EXPECT_NE(reporter.lines[1].find("not a readable model file"), std::string::npos);
}

// A file that does not open gives an empty vector, which the caller must check for.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Truncated copies of the real files are refused; bit-flipped copies are
// refused or, where the flip only changes a number, allocate and run or
// fail cleanly.
TEST(Model, TruncatedAndBitFlippedRealFilesFailCleanly) {
  const std::string dir = TESSIK_MODELS_DIR;
  for (const std::string name : {"/facedetector/blazeface_short_range.tflite", "/selfie_segmentation_landscape.tflite"}) {
    SCOPED_TRACE(name);
    const auto file = ReadAll(dir + name);
    // The size also matters below: the subtraction of 1 and the regions of 8192 bytes rely on a
    // file larger than that.
    ASSERT_GT(file.size(), 100000u) << "run scripts/setup-models";
    CapturingReporter quiet;
    // The step is odd, so the cuts fall on every alignment; the first one leaves no bytes at all.
    for (size_t cut = 0; cut < file.size(); cut += 997)
      EXPECT_EQ(Model::BuildFromBuffer(file.data(), cut, &quiet), nullptr) << "cut at " << cut;
    EXPECT_EQ(Model::BuildFromBuffer(file.data(), file.size() - 1, &quiet), nullptr);

    // The fixed seed repeats the same flips on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    TF::CustomResolver resolver;
    int refused = 0, ran = 0;
    for (int i = 0; i < 150; ++i) {
      auto copy = file;
      // The tables sit at both ends of these files; the weights in between.
      const size_t region = i % 3 == 0 ? copy.size() : 8192;
      // The rounds take turns: i % 3 == 0 picks from the whole file, 1 from the last 8192 bytes,
      // counted back from the end, and 2 from the first 8192.
      size_t at = rng() % region;
      if (i % 3 == 1) at = copy.size() - 1 - at;
      copy[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      auto model = Model::BuildFromBuffer(copy.data(), copy.size(), &quiet);
      if (!model) {
        ++refused;
        continue;
      }
      std::unique_ptr<Interpreter> in;
      // A model that passed the checks must build; only allocation and the run may still fail.
      ASSERT_EQ(InterpreterBuilder(*model, resolver, &quiet)(&in), kOpOk);
      if (in->AllocateTensors() == kOpOk) {
        ++ran;
        // The result is ignored on purpose, since a clean failure is allowed here.
        in->Invoke();
      }
    }
    // Both outcomes must occur, or the flips would have exercised only one side of the checks.
    EXPECT_GT(refused, 0);
    EXPECT_GT(ran, 0);
  }
}

}  // namespace
}  // namespace ai::runtime
