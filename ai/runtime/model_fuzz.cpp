// Arbitrary bytes as a model file: checked, built, allocated on both paths
// and run once. A file that passes the checks must allocate and run, or fail
// cleanly, never read or write outside its tensors.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ai/runtime/interpreter.h"
#include "ai/runtime/tensorflow.h"

namespace {

class Quiet : public ai::runtime::ErrorReporter {
 public:
  void Report(const char*, va_list) override {}
};

// Keeps each run small: huge shapes would only measure the machine's memory,
// and huge convolutions its patience.
bool SmallEnough(const ai::runtime::Model& model) {
  const auto* tensors = model.root()->subgraphs()->Get(0)->tensors();
  for (uint32_t i = 0; i < tensors->size(); ++i) {
    int64_t n = 1;
    if (const auto* shape = tensors->Get(i)->shape())
      for (uint32_t d = 0; d < shape->size(); ++d) n *= shape->Get(d);
    if (n > (1 << 18)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Quiet quiet;
  static TF::CustomResolver resolver;
  auto model = ai::runtime::Model::BuildFromBuffer(data, size, &quiet);
  if (!model || !SmallEnough(*model)) return 0;
  for (bool fast : {false, true}) {
    std::unique_ptr<ai::runtime::Interpreter> interpreter;
    if (ai::runtime::InterpreterBuilder(*model, resolver, &quiet)(&interpreter) != ai::runtime::kOpOk) return 0;
    interpreter->SetUseFastPath(fast);
    interpreter->SetArenaLimit(16 << 20);
    if (interpreter->AllocateTensors() != ai::runtime::kOpOk) return 0;
    // The runtime bounds each operator's steps, not a model's; under the
    // fuzzer's instrumentation a step of a reference kernel takes some 20 ns,
    // and an input may be run twice.
    int64_t steps = 0;
    for (size_t i = 0; i < interpreter->nodes_size(); ++i) steps += interpreter->node_steps(i);
    if (steps > 50'000'000) return 0;
    interpreter->Invoke();
  }
  return 0;
}
