// Model files made to break the runtime: shapes with no or too many elements,
// operators handed tensors of the wrong rank, channel count or size. Each must
// be refused when it is read or allocated, naming the reason, on both paths;
// none may reach a kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ai/runtime/interpreter.h"
#include "ai/runtime/tensorflow.h"
#include "ai/runtime/testing/model_builder.h"
#include "ai/runtime/testing/run_model.h"

namespace ai::runtime {
namespace {

using testing::ModelBuilder;
using testing::RunModel;
namespace mf = tessik::modelfile;

// Packs the custom operator's options as 12 raw bytes, three int32 in the order padding, stride_w,
// stride_h. The width stride comes before the height stride, and the bytes take this machine's
// order.
std::vector<uint8_t> TcbOptions(int32_t padding, int32_t stride_w, int32_t stride_h) {
  std::vector<uint8_t> bytes(12);
  const int32_t raw[3] = {padding, stride_w, stride_h};
  std::memcpy(bytes.data(), raw, sizeof raw);
  return bytes;
}

// One case: build adds the faulty part to a SoundBase model, and message is a piece of the error
// text that must appear, not the whole of it. As build is a plain function pointer, its lambdas
// cannot capture.
struct Hostile {
  const char* name;
  void (*build)(ModelBuilder&);
  const char* message;
};

// The segmentation model's shapes: input 0 [1, 144, 256, 3] and output 0 are
// sound, so only what each case adds can be wrong.
ModelBuilder SoundBase() {
  // These two tensors take indices 0 and 1. Extra, the cases' own SetInputs calls and the tensor
  // numbers in the expected messages count on that.
  ModelBuilder b;
  const int x = b.AddTensor({1, 144, 256, 3});
  const int y = b.AddTensor({1, 144, 256, 3});
  b.AddOp(19, {x}, {y});
  b.SetInputs({x});
  b.SetOutputs({y});
  return b;
}

// Adds a second graph input and output and the operator between them.
void Extra(ModelBuilder& b, std::vector<int> in_shape, std::vector<int> out_shape, int32_t code,
           std::vector<int> (*params)(ModelBuilder&), ModelBuilder::Options options = nullptr) {
  // The order of adding fixes the indices: the input is tensor 2, then come those from params,
  // then the output. With one parameter that is tensor 3, and the output is 4, the 't4' of one
  // message.
  const int in = b.AddTensor(std::move(in_shape));
  std::vector<int> inputs{in};
  if (params) {
    for (int p : params(b)) inputs.push_back(p);
  }
  // The declared output shape is mostly a placeholder, since allocation works out the real one
  // from the inputs and the options.
  const int out = b.AddTensor(std::move(out_shape));
  b.AddOp(code, inputs, {out}, std::move(options));
  // Replaces the base's lists and so must name its tensors again. A case whose params add a tensor
  // without data has to call SetInputs once more after Extra, to list that tensor too.
  b.SetInputs({0, in});
  b.SetOutputs({1, out});
}

// A second graph input and output with the transposed convolution between
// them: weights of ones, one output channel, bias 0, strides 1.
void TransposedConvolution(ModelBuilder& b, std::vector<int> in_shape, std::vector<int> weights_shape, int32_t padding) {
  const int in = b.AddTensor(std::move(in_shape));
  // The weight count is multiplied in 64 bits, and must match the shape for the constant to be
  // accepted when the file is read.
  int64_t weights = 1;
  for (int d : weights_shape) weights *= d;
  const int w = b.AddFloats(std::move(weights_shape), std::vector<float>(weights, 1.0f));
  const int bias = b.AddFloats({1}, {0});
  const int out = b.AddTensor({1, 1, 1, 1});
  // The operator is found by its name, not by a builtin code, so the model loads only with a
  // resolver that knows Convolution2DTransposeBias.
  b.AddOp(32, {in, w, bias}, {out}, nullptr, "Convolution2DTransposeBias", TcbOptions(padding, 1, 1));
  b.SetInputs({0, in});
  b.SetOutputs({1, out});
}

// The size operand holds height, then width, and is a constant, as the resize requires.
std::vector<int> ResizeTo144x256(ModelBuilder& b) { return {b.AddInts({2}, {144, 256})}; }

// Builds each case on a fresh sound base and loads it on both paths. Allocation must fail with the
// case's own message, so a model refused for some other reason does not pass.
TEST(HostileModels, AreRefusedAtLoadOrAllocationWithTheReason) {
  const Hostile cases[] = {
      // What a blur worker met: the segmenter's tensors sound, a second input
      // of no rows resized; the kernel indexed row -1 of a million columns.
      {"a resize of an input without rows",
       [](ModelBuilder& b) {
         // The input has no elements and thus no storage. Holding a row index to the last row
         // gives 0 - 1 = -1, and with 1000000 columns of 4 channels that row lies 4000000 floats
         // before the data.
         Extra(b, {1, 0, 1000000, 4}, {1, 144, 256, 4}, 23, ResizeTo144x256, testing::ResizeOptions(false, true));
       },
       "RESIZE_BILINEAR: input of 0 x 1000000 pixels"},
      {"a resize of an input without rows, narrow",
       [](ModelBuilder& b) {
         // Here row -1 lies only 3 x 4 = 12 floats before the data, close enough that a stray read
         // might go unnoticed. The refusal must not depend on the width or on the sampling mode.
         Extra(b, {1, 0, 3, 4}, {1, 144, 256, 4}, 23, ResizeTo144x256, testing::ResizeOptions(true, false));
       },
       "RESIZE_BILINEAR: input of 0 x 3 pixels"},
      {"a resize of an input without columns",
       [](ModelBuilder& b) { Extra(b, {1, 5, 0, 4}, {1, 144, 256, 4}, 23, ResizeTo144x256); },
       "RESIZE_BILINEAR: input of 5 x 0 pixels"},
      {"a resize of an input without channels to a size of billions of pixels",
       [](ModelBuilder& b) {
         // 248 x 6619144 is 1641547712 pixels, still below 2^31, and with zero channels the output
         // has no elements. A limit on elements would let it through while a loop over the pixels
         // ran its full length.
         Extra(b, {1, 1, 262147, 0}, {1, 8, 8, 4}, 23,
               [](ModelBuilder& m) { return std::vector<int>{m.AddInts({2}, {248, 6619144})}; });
       },
       "RESIZE_BILINEAR: input without channels"},
      {"a resize to more elements than a tensor holds",
       [](ModelBuilder& b) {
         // 65536 x 65536 is 2^32 elements, which wraps to 0 in 32 bits; the count has to be made
         // in a wider type to be refused.
         Extra(b, {1, 2, 2, 1}, {1, 1, 1, 1}, 23, [](ModelBuilder& m) { return std::vector<int>{m.AddInts({2}, {65536, 65536})}; });
       },
       "Resize of 't4' to an invalid shape"},
      {"a resize whose size is three numbers",
       [](ModelBuilder& b) {
         Extra(b, {1, 2, 2, 1}, {1, 1, 1, 1}, 23, [](ModelBuilder& m) { return std::vector<int>{m.AddInts({3}, {1, 2, 3})}; });
       },
       "RESIZE_BILINEAR: the size must be a constant of two int32"},
      {"a 3-D resize input",
       [](ModelBuilder& b) { Extra(b, {2, 2, 1}, {1, 144, 256, 1}, 23, ResizeTo144x256); },
       "RESIZE_BILINEAR: input must have 4 dimensions"},
      {"a convolution over an input without rows",
       [](ModelBuilder& b) {
         // Filter and input agree on 2 channels, so the missing rows are the only thing left to
         // refuse.
         Extra(b, {1, 0, 4, 2}, {1, 1, 1, 1}, 3, [](ModelBuilder& m) { return std::vector<int>{m.AddFloats({1, 1, 1, 2}, {1, 2})}; },
               testing::ConvOptions(mf::Padding_SAME, 1, 1));
       },
       "CONV_2D: the filter does not fit the input"},
      {"a convolution whose dilated filter reaches past 2^31",
       [](ModelBuilder& b) {
         // The filter is an ordinary 3 x 3 over 3 channels, 4 x 3 x 3 x 3 = 108 weights, so only
         // the options below are out of range.
         Extra(b, {1, 9, 8, 3}, {1, 1, 1, 1}, 3,
               [](ModelBuilder& m) { return std::vector<int>{m.AddFloats({4, 3, 3, 3}, std::vector<float>(108, 1.0f))}; },
               [](flatbuffers::FlatBufferBuilder& fb) {
                 // Written out by hand to set the dilation as well. Three taps at a dilation of
                 // 2113929218 span 2 x 2113929218 + 1 = 4227858437 positions, which in 32 bits
                 // would wrap to -67108859 and seem to fit any input.
                 return std::make_pair(mf::BuiltinOptions_Conv2DOptions,
                                       mf::CreateConv2DOptions(fb, mf::Padding_SAME, 2, 2113929218, mf::Activation_NONE,
                                                               1, 2113929218)
                                           .Union());
               });
       },
       "CONV_2D: the dilated filter reaches past 2^31"},
      {"a convolution whose filter has other channels",
       [](ModelBuilder& b) {
         // The filter's last dimension is its input channels. Accepting 3 against an input of 2
         // would read past each pixel, and past the tensor at the last one.
         Extra(b, {1, 4, 4, 2}, {1, 1, 1, 1}, 3,
               [](ModelBuilder& m) { return std::vector<int>{m.AddFloats({1, 1, 1, 3}, {1, 2, 3})}; },
               testing::ConvOptions(mf::Padding_SAME, 1, 1));
       },
       "CONV_2D: filter has 3 input channels, input 2"},
      {"a convolution of a 3-D input",
       [](ModelBuilder& b) {
         Extra(b, {4, 4, 2}, {1, 1, 1, 1}, 3, [](ModelBuilder& m) { return std::vector<int>{m.AddFloats({1, 1, 1, 2}, {1, 2})}; },
               testing::ConvOptions(mf::Padding_SAME, 1, 1));
       },
       "CONV_2D: input and filter must have 4 dimensions"},
      {"a convolution whose bias has other channels",
       [](ModelBuilder& b) {
         Extra(b, {1, 4, 4, 2}, {1, 1, 1, 1}, 3,
               [](ModelBuilder& m) {
                 // The filter's first dimension gives one output channel, so the bias may hold one
                 // value and not two.
                 return std::vector<int>{m.AddFloats({1, 1, 1, 2}, {1, 2}), m.AddFloats({2}, {0, 0})};
               },
               testing::ConvOptions(mf::Padding_SAME, 1, 1));
       },
       "CONV_2D: bias must have 1 values"},
      {"a depthwise convolution of 3 channels into 4",
       [](ModelBuilder& b) {
         // Depthwise output channels must be a whole multiple of the input's, and 4 is no multiple
         // of 3.
         Extra(b, {1, 4, 4, 3}, {1, 1, 1, 1}, 4,
               [](ModelBuilder& m) { return std::vector<int>{m.AddFloats({1, 1, 1, 4}, {1, 2, 3, 4})}; },
               testing::DepthwiseOptions(mf::Padding_SAME, 1, 1, 1));
       },
       "DEPTHWISE_CONV_2D: 4 output channels for 3 input channels"},
      {"a pooling of an input without columns",
       [](ModelBuilder& b) { Extra(b, {1, 4, 0, 2}, {1, 1, 1, 1}, 17, nullptr, testing::PoolOptions(mf::Padding_VALID, 1, 1)); },
       "MAX_POOL_2D: the window does not fit the input"},
      {"an addition of shapes that do not broadcast",
       [](ModelBuilder& b) {
         // The last dimensions are 2 and 3. They would broadcast only if equal or if one of them
         // were 1.
         Extra(b, {1, 4, 4, 2}, {1, 1, 1, 1}, 0, [](ModelBuilder& m) { return std::vector<int>{m.AddTensor({1, 4, 4, 3})}; });
         // Tensor 3 carries no data in the file, so it has to be a graph input; Extra listed only
         // 0 and 2.
         b.SetInputs({0, 2, 3});
       },
       "ADD/MUL: shapes do not broadcast (2 and 3)"},
      {"an addition of 5-D tensors",
       [](ModelBuilder& b) {
         // Both operands have the same shape, which leaves the rank as the one reason to refuse.
         Extra(b, {1, 1, 4, 4, 2}, {1, 1, 1, 1}, 0, [](ModelBuilder& m) { return std::vector<int>{m.AddTensor({1, 1, 4, 4, 2})}; });
         b.SetInputs({0, 2, 3});
       },
       "ADD/MUL: at most 4 dimensions"},
      {"a padding past the largest dimension",
       [](ModelBuilder& b) {
         // 2147483000 + 2^20 = 2148531576, just past the int32 maximum of 2147483647. The sum has
         // to be taken in 64 bits for the message to show it.
         Extra(b, {2147483000}, {1}, 34, [](ModelBuilder& m) { return std::vector<int>{m.AddInts({1, 2}, {0, 1 << 20})}; });
       },
       "PAD: dimension 0 of 2148531576 is too large"},
      {"a padding list of another rank",
       [](ModelBuilder& b) {
         // One pair of paddings for an input of 4 dimensions; reading a pair for each dimension
         // would run past the constant.
         Extra(b, {1, 2, 2, 1}, {1}, 34, [](ModelBuilder& m) { return std::vector<int>{m.AddInts({1, 2}, {1, 1})}; });
       },
       "PAD: paddings must be [4, 2]"},
      {"a reshape to another element count",
       [](ModelBuilder& b) { Extra(b, {1, 2, 2, 1}, {1}, 22, nullptr, testing::ReshapeOptions({5})); },
       "RESHAPE: 4 elements into 5"},
      {"a reshape into a shape with no -1 that fits",
       [](ModelBuilder& b) { Extra(b, {1, 2, 2, 1}, {1}, 22, nullptr, testing::ReshapeOptions({0, -1})); },
       "RESHAPE: 4 elements do not fit"},
      {"a concatenation of inputs that differ off the axis",
       [](ModelBuilder& b) {
         // The inputs join along axis 3, so dimension 1 has to agree, and it is 2 in one and 3 in
         // the other.
         Extra(b, {1, 2, 2, 1}, {1}, 2, [](ModelBuilder& m) { return std::vector<int>{m.AddTensor({1, 3, 2, 1})}; },
               testing::ConcatOptions(3));
         b.SetInputs({0, 2, 3});
       },
       "CONCATENATION: input 1 differs in dimension 1"},
      {"a mean over an axis the input lacks",
       [](ModelBuilder& b) {
         // Four dimensions allow axes 0 to 3, so 4 is the first one past the end.
         Extra(b, {1, 2, 2, 1}, {1}, 40, [](ModelBuilder& m) { return std::vector<int>{m.AddInts({1}, {4})}; },
               testing::ReducerOptions(false));
       },
       "MEAN: axis 4 for 4 dimensions"},
      {"a dequantisation of float32",
       [](ModelBuilder& b) { Extra(b, {1, 2}, {1, 2}, 6, nullptr); },
       "DEQUANTIZE: only float16 to float32 is supported"},
      {"a transposed convolution of an input without rows",
       [](ModelBuilder& b) { TransposedConvolution(b, {1, 0, 4, 2}, {1, 3, 3, 2}, 0); },
       "input of 0 x 4 with a filter of 3 x 3"},
      // Work that the tensors' memory does not bound: a window, a filter, or
      // the outer loops over a shape without elements.
      {"a max pool whose window covers the whole input at every output pixel",
       [](ModelBuilder& b) {
         // At stride 1 there are 512 x 512 output pixels, each with a window of 512 x 512: 2^36 =
         // 68719476736 reads from an input of only 1 MiB. The limit in the message is 2^28.
         Extra(b, {1, 512, 512, 1}, {1, 1, 1, 1}, 17, nullptr, testing::PoolOptions(mf::Padding_SAME, 1, 512));
       },
       "MAX_POOL_2D: 68854219265 steps a run, more than the 268435456 one operator may take"},
      {"a convolution over no channels into a huge image of none",
       [](ModelBuilder& b) {
         // No tensor here has an element, yet the loops over rows and columns remain: 32768 x
         // (65535 + 1) + 1 = 2147483649 steps. The filter has no data either, so it is added as a
         // plain tensor and listed as an input below.
         Extra(b, {1, 32768, 65535, 0}, {1, 1, 1, 1}, 3,
               [](ModelBuilder& m) { return std::vector<int>{m.AddTensor({0, 1, 1, 0})}; },
               testing::ConvOptions(mf::Padding_SAME, 1, 1));
         b.SetInputs({0, 2, 3});
       },
       "CONV_2D: 2147483649 steps a run"},
      {"a transposed convolution whose filter multiplies every input value",
       [](ModelBuilder& b) { TransposedConvolution(b, {1, 1024, 1024, 1}, {1, 16, 16, 1}, 1); },
       "Convolution2DTransposeBias: 557844482 steps a run"},
      {"an add over a shape without elements",
       [](ModelBuilder& b) {
         // The second dimension is 0, so nothing is stored, but an outer loop would still turn
         // 2147483647 times. The one-element operand broadcasts, so the shapes themselves are
         // accepted.
         Extra(b, {2147483647, 0, 1, 1}, {1}, 0, [](ModelBuilder& m) { return std::vector<int>{m.AddTensor({1})}; });
         b.SetInputs({0, 2, 3});
       },
       "ADD/MUL: 2147483647 steps a run"},
      {"a mean over a shape without elements",
       [](ModelBuilder& b) {
         // The expected count is 2 x 2147483647 = 4294967294, which fits no signed 32-bit integer;
         // a narrower counter would see -2 and let the model pass.
         Extra(b, {2147483647, 1, 0, 1}, {1}, 40, [](ModelBuilder& m) { return std::vector<int>{m.AddInts({1}, {1})}; },
               testing::ReducerOptions(true));
       },
       "MEAN: 4294967294 steps a run"},
      {"a padding of a shape without elements",
       [](ModelBuilder& b) {
         // All eight paddings are 0, so the output shape equals the input's and only the length of
         // the outer loop is at fault.
         Extra(b, {2147483647, 0, 1, 1}, {1}, 34,
               [](ModelBuilder& m) { return std::vector<int>{m.AddInts({4, 2}, std::vector<int>(8, 0))}; });
       },
       "PAD: 2147483647 steps a run"},
      // Refused when the file is read.
      {"a negative dimension",
       [](ModelBuilder& b) { Extra(b, {1, -1, 4, 4}, {1, 1, 1, 1}, 19, nullptr); },
       "Tensor 2 has a negative or too large shape"},
      {"dimensions whose product passes 2^31",
       [](ModelBuilder& b) { Extra(b, {65536, 65536, 1}, {1, 1, 1, 1}, 19, nullptr); },
       "Tensor 2 has a negative or too large shape"},
      {"dimensions whose product passes 2^64",
       [](ModelBuilder& b) { Extra(b, {2147483647, 2147483647, 2147483647, 4}, {1}, 19, nullptr); },
       "Tensor 2 has a negative or too large shape"},
      {"seven dimensions",
       [](ModelBuilder& b) { Extra(b, {1, 1, 1, 1, 1, 1, 1}, {1}, 19, nullptr); },
       "Tensor 2 has 7 dimensions (at most 6 supported)"},
      {"a constant whose bytes do not fit its shape",
       [](ModelBuilder& b) {
         // Two int32 take 8 bytes and the constant has 12. The file is refused for too many bytes
         // as well as for too few, before the resize looks at its size.
         Extra(b, {1, 2, 2, 1}, {1}, 23, [](ModelBuilder& m) {
           return std::vector<int>{m.AddTensor({2}, mf::FileTensorType_INT32, std::vector<uint8_t>(12, 1))};
         });
       },
       "Tensor 3: constant of 12 bytes for a shape of 8 bytes"},
  };
  // Needed for the transposed convolution cases, whose operator would otherwise be unknown and
  // fail with another message.
  TF::CustomResolver resolver;
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    ModelBuilder b = SoundBase();
    c.build(b);
    const std::vector<uint8_t> file = b.Finish();
    for (bool fast : {false, true}) {
      // No input data is given, since a refused model never gets as far as running.
      const auto run = RunModel(file, {}, fast, &resolver);
      EXPECT_FALSE(run.allocated);
      EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    }
  }
}

// Empty tensors are legal where an operation gives them meaning; they must
// run and touch nothing outside their tensors: a padding of nothing is all
// padding, a mean of nothing is 0, and a mean of no batches is empty however
// large its other dimensions.
TEST(HostileModels, EmptyTensorsThatMeanSomethingStillRun) {
  ModelBuilder b;
  const int x = b.AddTensor({1, 0, 2, 1});
  // One (before, after) pair per dimension: a row of padding on each side of dimension 1 turns 0
  // rows into 2, for a result of 1 x 2 x 2 x 1.
  const int pads = b.AddInts({4, 2}, {0, 0, 1, 1, 0, 0, 0, 0});
  const int padded = b.AddTensor({1});
  b.AddOp(34, {x, pads}, {padded});
  const int z = b.AddTensor({1, 0, 0, 2});
  // Averaging over both empty dimensions leaves two channels with no values to sum. The expected 0
  // means that the division by a count of 0, which would give NaN, must not happen.
  const int axes = b.AddInts({2}, {1, 2});
  const int mean = b.AddTensor({1});
  b.AddOp(40, {z, axes}, {mean}, testing::ReducerOptions(true));
  // With 0 batches the shape has no elements, though its other dimensions multiply to 5137367040,
  // past 2^32. It must neither overflow the size checks nor count as too much work.
  const int wide = b.AddTensor({0, 285409280, 6, 3});
  const int rows = b.AddInts({1}, {1});
  const int wide_mean = b.AddTensor({1});
  b.AddOp(40, {wide, rows}, {wide_mean}, testing::ReducerOptions(true));
  b.SetInputs({x, z, wide});
  b.SetOutputs({padded, mean, wide_mean});
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast);
    // One empty vector for each graph input, as all three shapes hold no elements.
    const auto run = RunModel(b.Finish(), {{}, {}, {}}, fast);
    ASSERT_TRUE(run.allocated) << run.errors;
    EXPECT_TRUE(run.invoked) << run.errors;
    ASSERT_EQ(run.outputs.size(), 3u);
    // The outputs were declared as {1}, so these shapes show that allocation worked them out anew.
    EXPECT_EQ(run.shapes[0], (Shape{1, 2, 2, 1}));
    EXPECT_EQ(run.outputs[0], std::vector<float>(4, 0.0f));
    EXPECT_EQ(run.shapes[1], (Shape{1, 1, 1, 2}));
    EXPECT_EQ(run.outputs[1], std::vector<float>(2, 0.0f));
    EXPECT_EQ(run.shapes[2], (Shape{0, 1, 6, 3}));
    EXPECT_TRUE(run.outputs[2].empty());
  }
}

// A resize to far more columns than single precision resolves: the scale's
// rounding puts the last samples of the legacy mode on the column past the
// input's last, which must be read as the last.
TEST(HostileModels, AResizeToMoreColumnsThanFloatsResolveStaysInsideItsInput) {
  // 2^24 + 1 is the first whole number a float cannot hold; it rounds to 2^24. The scale becomes 3
  // / 2^24, and the last column, 2^24, lands on exactly 3.0, one past the input's last column, 2.
  constexpr int kWidth = (1 << 24) + 1;
  ModelBuilder b;
  const int x = b.AddTensor({1, 1, 3, 1});
  const int size = b.AddInts({2}, {1, kWidth});
  const int y = b.AddTensor({1});
  b.AddOp(23, {x, size}, {y}, testing::ResizeOptions(false, false));
  b.SetInputs({x});
  b.SetOutputs({y});
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast);
    const auto run = RunModel(b.Finish(), {{1.0f, 2.0f, 3.0f}}, fast);
    ASSERT_TRUE(run.invoked) << run.errors;
    ASSERT_EQ(run.outputs[0].size(), size_t{kWidth});
    EXPECT_EQ(run.outputs[0].front(), 1.0f);
    // The last sample has to repeat the input's last value instead of blending in whatever lies
    // after it.
    EXPECT_EQ(run.outputs[0].back(), 3.0f);
    const auto [lo, hi] = std::minmax_element(run.outputs[0].begin(), run.outputs[0].end());
    // A blend of two input values lies between them, so a result outside 1 to 3 would mean that
    // something beyond the input was read. Checking the extremes covers all 16777217 columns.
    EXPECT_GE(*lo, 1.0f);
    EXPECT_LE(*hi, 3.0f);
  }
}

// A custom kernel that shapes its output by hand, past the interpreter's
// resize, leaves a shape its storage does not have: caught before any run.
TEST(HostileModels, AnOutputShapedPastTheResizeIsCaughtAfterPrepare) {
  // Static because the resolver is handed its address, which has to stay valid while the
  // interpreters use it.
  static const Registration sloppy = [] {
    Registration r;
    r.prepare = [](Context* context, Node* node) {
      // Only the shape changes: it now claims 1000 floats, 4000 bytes, while the tensor still has
      // the 16 bytes of its declared 1 x 4.
      GetOutput(context, node, 0)->dims = Shape{1, 1000};
      return kOpOk;
    };
    // Both callbacks report success, so the refusal can only come from the interpreter's own check
    // after prepare.
    r.invoke = [](Context*, Node*) { return kOpOk; };
    return r;
  }();
  BuiltinOpResolver resolver;
  resolver.AddCustom("Sloppy", &sloppy, 1);
  ModelBuilder b;
  const int x = b.AddTensor({1, 4});
  const int y = b.AddTensor({1, 4});
  b.AddOp(32, {x}, {y}, nullptr, "Sloppy");
  b.SetInputs({x});
  b.SetOutputs({y});
  for (bool fast : {false, true}) {
    const auto run = RunModel(b.Finish(), {}, fast, &resolver);
    // Not allocated means that invoke is never reached, so nothing can use the 1000 values the
    // shape promises.
    EXPECT_FALSE(run.allocated);
    EXPECT_NE(run.errors.find("Node 0 (Sloppy): output 0 (tensor 1) has a byte count that does not fit its shape"),
              std::string::npos)
        << run.errors;
  }
}

}  // namespace
}  // namespace ai::runtime
