// Runs one model: built once over a checked Model with a resolver, tensors
// allocated once (every shape fixed, one arena for all intermediates), then
// Invoke as often as needed with no allocation. Nodes run on the fast path
// (XNNPACK and the runtime's own kernels, xnn_ops.h) where it covers them and
// on the reference kernels otherwise; the fast path may run a node together
// with the ones after it that only refine its output (a RELU, a residual
// ADD). An operation the runtime cannot run makes allocation fail, naming it.
//
// One thread at a time per interpreter; the model must outlive it. Tensor
// pointers and their data pointers stay put from allocation to destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ai/runtime/builtin_ops.h"
#include "ai/runtime/model.h"
#include "ai/runtime/resolver.h"
#include "ai/runtime/types.h"

namespace ai::runtime {

class Interpreter {
 public:
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Prepares every node in order (shapes, checks), plans the arena and sets
  // up the fast path. Runs once: later calls return the first call's status.
  OpStatus AllocateTensors();
  // Runs every node once. Fails when allocation did not succeed or a kernel fails.
  OpStatus Invoke();

  // Worker threads of the fast path; -1 and 0 mean one per interpreter, the
  // calling thread. The pool has no more threads than the processors the
  // allocating thread may run on. Takes effect at allocation or, after it, on
  // the next Invoke.
  void SetNumThreads(int threads);
  int num_threads() const { return threads_; }
  // Before allocation: false runs every node on its reference kernel.
  void SetUseFastPath(bool use) { use_fast_path_ = use; }
  // Before allocation: the most memory the tensors may take together. A model
  // whose shapes ask for more (a damaged one, typically) fails allocation
  // instead of exhausting the machine. 1 GiB unless set; the models here take
  // a few MiB.
  void SetArenaLimit(size_t bytes) { arena_limit_ = bytes; }

  const std::vector<int>& inputs() const { return inputs_; }
  const std::vector<int>& outputs() const { return outputs_; }
  size_t tensors_size() const { return tensors_.size(); }
  Tensor* tensor(int index);
  Tensor* input_tensor(size_t i) { return i < inputs_.size() ? tensor(inputs_[i]) : nullptr; }
  Tensor* output_tensor(size_t i) { return i < outputs_.size() ? tensor(outputs_[i]) : nullptr; }
  template <typename T>
  T* typed_input_tensor(size_t i) {
    Tensor* t = input_tensor(i);
    return t ? t->data_as<T>() : nullptr;
  }
  template <typename T>
  T* typed_output_tensor(size_t i) {
    Tensor* t = output_tensor(i);
    return t ? t->data_as<T>() : nullptr;
  }

  // Nodes that run (folded constants excluded), and how many of them run on
  // the fast path after allocation.
  size_t nodes_size() const;
  size_t fast_nodes_size() const;
  // "CONV_2D", a custom operation's name, ... for node i of those that run.
  std::string node_label(size_t i) const;
  // Multiply-adds of node i of those that run, counted as two operations each.
  int64_t node_flops(size_t i) const;
  // After allocation: the steps a run of node i takes on its reference kernel
  // as its prepare declared them (CheckSteps, builtin_ops.h); 0 for one whose
  // work the sizes of its tensors bound.
  int64_t node_steps(size_t i) const;
  ErrorReporter* error_reporter() const { return reporter_; }
  size_t arena_bytes() const { return arena_size_; }

 private:
  friend class InterpreterBuilder;
  struct NodeRecord;
  Interpreter(ErrorReporter* reporter);
  static OpStatus ResizeTensorImpl(Context* context, Tensor* tensor, const Shape& shape);
  static void ReportErrorImpl(Context* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FindFusions();
  void FindResizedConvolutions(const std::vector<int>& readers);
  void FindResidualAdds(const std::vector<int>& readers);
  void PlanArena();
  // false when a node that took on others could not be set up.
  bool SetUpFastPath();
  std::vector<const NodeRecord*> Running() const;

  enum class State { kBuilt, kReady, kFailed };
  ErrorReporter* reporter_;
  std::string problem_;  // why the graph as a whole cannot run; empty when it can
  State state_ = State::kBuilt;
  bool allocating_ = false;
  bool use_fast_path_ = true;
  int threads_ = 1;
  Context context_;
  std::vector<Tensor> tensors_;
  std::vector<std::string> names_;
  std::vector<int> inputs_;
  std::vector<int> outputs_;
  std::vector<std::unique_ptr<NodeRecord>> nodes_;
  std::vector<std::unique_ptr<uint8_t[]>> owned_;  // folded and realigned constants
  uint8_t* arena_ = nullptr;
  size_t arena_size_ = 0;
  size_t arena_limit_ = size_t{1} << 30;
  void* pool_ = nullptr;
};

class InterpreterBuilder {
 public:
  // reporter nullptr: the model's error reporter.
  InterpreterBuilder(const Model& model, const OpResolver& resolver, ErrorReporter* reporter = nullptr);
  // Builds the interpreter; fails only without a model. Operations that cannot
  // run are refused by AllocateTensors, so that the failure names them.
  OpStatus operator()(std::unique_ptr<Interpreter>* interpreter);

 private:
  const Model& model_;
  const OpResolver& resolver_;
  ErrorReporter* reporter_;
};

}  // namespace ai::runtime
