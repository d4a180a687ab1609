/*
 * Exercises the interpreter on small graphs assembled in memory and on two model files from disk.
 * The graph tests compare allocation errors, node counts, declared steps and tensor addresses,
 * several of them once on the reference kernels and once on the fast path. The heap test relies on
 * the replaced operator new below: two process-wide atomics say whether to count and how many
 * calls were seen, and they are switched on only around the measured runs. The processor test
 * changes the calling thread's affinity and puts it back at the end.
 */
#include "ai/runtime/interpreter.h"

#include <gtest/gtest.h>
#include <pthreadpool.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <vector>

#include "ai/runtime/tensorflow.h"
#include "ai/runtime/testing/model_builder.h"
#include "ai/runtime/testing/run_model.h"
#include "ai/runtime/xnn_ops.h"
#include "platform/base/testing/tree_path.h"

// Every heap allocation of this test program through operator new, counted
// while a test asks for it. The address sanitizer brings its own operator new,
// which a replacement would fight; its builds skip the count.
namespace {
// Atomic, as is the counter, because a counted run may use several threads and each of them goes
// through the same operator new.
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_news{0};
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define TESSIK_COUNTS_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in its own nested #if because a preprocessor without __has_feature could
// not parse the call if it shared a condition with the defined() check.
#define TESSIK_COUNTS_NEW 0
#endif
#endif
#ifndef TESSIK_COUNTS_NEW
#define TESSIK_COUNTS_NEW 1
#endif

#if TESSIK_COUNTS_NEW
// Replaces the global operator new for the whole program. A request for zero bytes asks malloc for
// one, since malloc(0) may return null while operator new must return a valid pointer or throw.
void* operator new(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation is counted once and its memory also
// comes from malloc.
void* operator new[](size_t size) { return ::operator new(size); }
// The delete forms are replaced together with new: memory taken from malloc has to go back through
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

namespace ai::runtime {
namespace {

using testing::ModelBuilder;
using testing::Random;
using testing::RunModel;
namespace mf = tessik::modelfile;

// Every case starts from the same two float tensors, 0 as input and 1 as output, so the first
// tensor a case adds is number 2, the index the expected messages name. The message is searched
// for as a substring of all reported errors, and both paths must refuse the graph with the same
// words.
TEST(Interpreter, WhatCannotRunFailsAllocationAndSaysWhat) {
  struct Case {
    const char* name;
    void (*build)(ModelBuilder&);
    const char* message;
  };
  const Case cases[] = {
      {"an operator without a kernel (TANH)",
       [](ModelBuilder& b) { b.AddOp(28, {0}, {1}); }, "Node 0 (builtin operator 28): no kernel for version 1"},
      {"a custom operation nobody registered",
       [](ModelBuilder& b) { b.AddOp(32, {0}, {1}, nullptr, "MyOp"); }, "Node 0 (MyOp): no kernel for version 1"},
      {"a known custom operation at another version",
       [](ModelBuilder& b) { b.AddOp(32, {0}, {1}, nullptr, "Convolution2DTransposeBias", {}, 2); },
       "Node 0 (Convolution2DTransposeBias): no kernel for version 2"},
      {"a fused activation without a kernel",
       [](ModelBuilder& b) {
         // One 1x1 filter over the two input channels, so the weights fit the input and the
         // activation is what remains to refuse. The -1 in the operator's inputs stands for an
         // omitted bias.
         const int w = b.AddFloats({1, 1, 1, 2}, {1, 2});
         b.AddOp(3, {0, w, -1}, {1}, testing::ConvOptions(mf::Padding_SAME, 1, 1, mf::Activation_TANH));
       },
       "Node 0 (CONV_2D): fused activation 4"},
      {"options of another operation",
       [](ModelBuilder& b) { b.AddOp(0, {0, 0}, {1}, testing::ConcatOptions(1)); }, "Node 0 (ADD): options of type 10"},
      {"integer data",
       [](ModelBuilder& b) {
         const int x = b.AddTensor({1, 2, 2, 2}, mf::FileTensorType_INT8);
         b.SetInputs({x});
         b.AddOp(19, {x}, {1});
       },
       "Node 0 (RELU) failed to prepare."},
      {"axes computed at run time",
       [](ModelBuilder& b) {
         // The axes tensor carries no data in the file and is listed as a graph input, so it
         // counts as available but not as constant.
         const int axes = b.AddTensor({2}, mf::FileTensorType_INT32);
         b.SetInputs({0, axes});
         b.AddOp(40, {0, axes}, {1}, testing::ReducerOptions(true));
       },
       "MEAN: the axes must be a constant int32 tensor"},
      {"a tensor read before any node writes it",
       [](ModelBuilder& b) {
         // The nodes are added in the wrong order on purpose: node 0 reads tensor 2, which only
         // node 1 writes.
         const int later = b.AddTensor({1, 2, 2, 2});
         b.AddOp(0, {0, later}, {1});
         b.AddOp(19, {0}, {later});
       },
       "Node 0 (ADD): reads tensor 2 before any node writes it"},
      {"a node writing a constant",
       [](ModelBuilder& b) {
         // The second RELU writes the graph output, so an unwritten output cannot be the reason
         // for the refusal.
         const int c = b.AddFloats({1, 2, 2, 2}, std::vector<float>(8, 1.0f));
         b.AddOp(19, {0}, {c});
         b.AddOp(19, {0}, {1});
       },
       "Node 0 (RELU): writes tensor 2, which is a constant, an input or written before"},
      {"an output nobody writes", [](ModelBuilder&) {}, "Model cannot run: graph output 1 is never written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelBuilder b;
    b.AddTensor({1, 2, 2, 2});
    b.AddTensor({1, 2, 2, 2});
    b.SetInputs({0});
    b.SetOutputs({1});
    c.build(b);
    TF::CustomResolver resolver;
    for (bool fast : {false, true}) {
      const auto run = RunModel(b.Finish(), {}, fast, &resolver);
      EXPECT_FALSE(run.allocated);
      EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    }
  }
}

// conv -> relu -> add(relu, relu): the input is read by the first node only,
// so only its own lifetime keeps later tensors out of its memory.
std::vector<uint8_t> SmallModel() {
  ModelBuilder b;
  const int input = b.AddTensor({1, 5, 5, 2});
  // Two filters of 3x3 over two channels take 2 * 3 * 3 * 2 = 36 weights; with SAME padding and
  // stride 1 the output stays 5x5x2.
  const int w = b.AddFloats({2, 3, 3, 2}, Random(36, 31));
  const int conv = b.AddTensor({1, 5, 5, 2}), relu = b.AddTensor({1, 5, 5, 2}), out = b.AddTensor({1, 5, 5, 2});
  b.AddOp(3, {input, w, -1}, {conv}, testing::ConvOptions(mf::Padding_SAME, 1, 1));
  b.AddOp(19, {conv}, {relu});
  b.AddOp(0, {relu, relu}, {out});
  b.SetInputs({input});
  b.SetOutputs({out});
  return b.Finish();
}

// Addresses are recorded after allocation and compared after three runs, since callers may keep
// tensor and data pointers for as long as the interpreter lives. The input values are compared
// too: a plan that reused the input's memory for a later tensor would show up as changed numbers.
TEST(Interpreter, TensorsStayPutAndTheInputSurvivesInvoke) {
  const auto file = SmallModel();
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast path" : "reference kernels");
    auto model = Model::BuildFromBuffer(file.data(), file.size());
    BuiltinOpResolver resolver;
    std::unique_ptr<Interpreter> in;
    ASSERT_EQ(InterpreterBuilder(*model, resolver)(&in), kOpOk);
    in->SetUseFastPath(fast);
    EXPECT_EQ(in->Invoke(), kOpError) << "no run before allocation";
    ASSERT_EQ(in->AllocateTensors(), kOpOk);
    // A second call does not allocate again; it returns the status of the first.
    EXPECT_EQ(in->AllocateTensors(), kOpOk);
    std::vector<std::pair<Tensor*, void*>> before;
    for (size_t i = 0; i < in->tensors_size(); ++i) before.emplace_back(in->tensor(i), in->tensor(i)->data);
    // 1 * 5 * 5 * 2 = 50 floats, the whole input tensor.
    const auto input = Random(50, 32);
    std::copy(input.begin(), input.end(), in->typed_input_tensor<float>(0));
    for (int run = 0; run < 3; ++run) ASSERT_EQ(in->Invoke(), kOpOk);
    for (size_t i = 0; i < in->tensors_size(); ++i) {
      EXPECT_EQ(in->tensor(i), before[i].first);
      EXPECT_EQ(in->tensor(i)->data, before[i].second);
    }
    const float* now = in->typed_input_tensor<float>(0);
    EXPECT_EQ(std::vector<float>(now, now + 50), input);
    EXPECT_EQ(in->nodes_size(), 3u);
    EXPECT_EQ(in->fast_nodes_size(), fast ? 3u : 0u);
    // Each node's steps as its own prepare declared them: the convolution's
    // loops (batch, rows, columns, output channels, window rows and columns,
    // input channels), none for the RELU, the ADD's over its output.
    EXPECT_EQ((std::vector<int64_t>{in->node_steps(0), in->node_steps(1), in->node_steps(2)}),
              (std::vector<int64_t>{1 + 5 + 25 + 50 + 150 + 450 + 900, 0, 1 + 5 + 25 + 50}));
  }
}

// The count is normalised when it is set, so num_threads already reports 1 for -1 and 0 without
// any allocation.
TEST(Interpreter, ThreadCountsBelowOneMeanOneThread) {
  const auto file = SmallModel();
  auto model = Model::BuildFromBuffer(file.data(), file.size());
  BuiltinOpResolver resolver;
  std::unique_ptr<Interpreter> in;
  InterpreterBuilder(*model, resolver)(&in);
  for (int t : {-1, 0, 1}) {
    in->SetNumThreads(t);
    EXPECT_EQ(in->num_threads(), 1) << t;
  }
  in->SetNumThreads(3);
  EXPECT_EQ(in->num_threads(), 3);
}

// More threads than processors wait for each other's time slices at every
// operator; the pool is cut to the processors this thread may run on.
TEST(Interpreter, APoolNeverOutnumbersTheProcessors) {
  // Kept to restore the thread's own mask at the end, so that later tests in this process are not
  // confined to one or two processors.
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> cpus;
  // The permitted processors need not be numbered from 0 or without gaps, so the smaller masks
  // below are made from those found here.
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &saved)) cpus.push_back(c);
  for (size_t allowed : {size_t{1}, size_t{2}}) {
    if (cpus.size() < allowed) continue;
    SCOPED_TRACE(allowed);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    void* pool = fast::CreatePool(4);
    // A null pool stands for the calling thread alone and counts as one. Four threads are
    // requested each time, so the result must be cut to 1 and then to 2.
    EXPECT_EQ(pool ? pthreadpool_get_threads_count(static_cast<pthreadpool_t>(pool)) : 1u, allowed);
    fast::DestroyPool(pool);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

TEST(Interpreter, InvokeTakesNothingFromTheHeap) {
  if (!TESSIK_COUNTS_NEW) GTEST_SKIP() << "operator new is the sanitizer's in this build";
  const std::string dir = TESSIK_MODELS_DIR;
  const std::string files[] = {dir + "/facedetector/blazeface_short_range.tflite",
                               dir + "/selfie_segmentation_landscape.tflite"};
  for (const std::string& path : files) {
    ASSERT_TRUE(std::filesystem::exists(path)) << "run scripts/setup-models";
    for (bool fast : {false, true})
      for (int threads : {1, 4}) {
        // The thread count applies to the fast path only, so a second reference run would repeat
        // the first.
        if (!fast && threads > 1) continue;
        SCOPED_TRACE(path + (fast ? " fast" : " reference") + " threads " + std::to_string(threads));
        auto model = Model::BuildFromFile(path.c_str());
        TF::CustomResolver resolver;
        std::unique_ptr<Interpreter> in;
        InterpreterBuilder(*model, resolver)(&in);
        in->SetUseFastPath(fast);
        in->SetNumThreads(threads);
        ASSERT_EQ(in->AllocateTensors(), kOpOk);
        ASSERT_EQ(in->Invoke(), kOpOk);  // a first run may warm caches; it must not allocate either
        const uint64_t xnn_before = fast::Allocations();
        // The counter is cleared before counting is switched on. The two results are kept in
        // locals and checked after it is switched off, because the test macros may allocate
        // themselves.
        g_news = 0;
        g_counting = true;
        const OpStatus a = in->Invoke();
        const OpStatus b = in->Invoke();
        g_counting = false;
        EXPECT_EQ(a, kOpOk);
        EXPECT_EQ(b, kOpOk);
        EXPECT_EQ(g_news.load(), 0u);
        // Compared separately, because the fast path keeps its own allocation count beside that of
        // operator new.
        EXPECT_EQ(fast::Allocations(), xnn_before);
      }
  }
}

}  // namespace
}  // namespace ai::runtime

namespace ai::runtime {
namespace {

TEST(Interpreter, ShapesAskingForTooMuchMemoryFailAllocation) {
  // A resize to 20000 x 20000 x 4 floats: 6.4 GB.
  ModelBuilder b;
  // The output is declared as 1x1x1x4 in the file, so the large shape appears only when the resize
  // node is prepared from its constant size.
  const int x = b.AddTensor({1, 2, 2, 4}), size = b.AddInts({2}, {20000, 20000}), y = b.AddTensor({1, 1, 1, 4});
  b.AddOp(23, {x, size}, {y}, testing::ResizeOptions(false, true));
  b.SetInputs({x});
  b.SetOutputs({y});
  const auto run = RunModel(b.Finish(), {}, true);
  EXPECT_FALSE(run.allocated);
  // 20000 * 20000 * 4 floats of 4 bytes are 6400000000 bytes, and the input's 16 floats add 64.
  // The limit is the default of 1 GiB, as the test sets none.
  EXPECT_NE(run.errors.find("The tensors need 6400000064 bytes, more than the 1073741824 allowed"), std::string::npos)
      << run.errors;
}

}  // namespace
}  // namespace ai::runtime
