// The fast path: a node the reference kernels define, run by an XNNPACK
// operator or the runtime's own kernel (cpu_kernels.h), created and set up
// once at allocation over the node's final tensors. Concatenation stays on
// the reference kernel; so does anything neither takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ai/runtime/builtin_ops.h"
#include "ai/runtime/types.h"

namespace ai::runtime::fast {

struct NodeView {
  int32_t code = 0;
  const char* custom_name = nullptr;
  int version = 1;
  const BuiltinData* data = nullptr;
  Tensor* const* inputs = nullptr;  // nullptr entries for inputs left out
  int num_inputs = 0;
  Tensor* const* outputs = nullptr;
  int num_outputs = 0;
  const void* custom_data = nullptr;
  size_t custom_size = 0;
  // A convolution's or a per-channel MUL's residual: added to its output
  // before the clamp, channel n of it to output channel n (missing channels
  // count as zero; a MUL's has the output's shape). A depthwise
  // convolution's has the output's shape and is added after its clamp, the
  // sum then held to residual_activation's range.
  const Tensor* residual = nullptr;
  Activation residual_activation = Activation::kNone;
  // A convolution's output passed through a hard swish after its clamp
  // (into outputs[0]); only the own kernels take it, Setup refuses the node
  // otherwise.
  bool hard_swish = false;
};

// Whether Setup runs this convolution, depthwise convolution or MUL with its
// residual (node.residual set).
bool TakesResidual(const NodeView& node);

// XNNPACK initialised once per process; false when it cannot run here.
bool Initialize();

// A pool of `threads` workers, at most as many as the processors the
// calling thread may run on, or nullptr for the calling thread alone.
void* CreatePool(int threads);
void DestroyPool(void* pool);

// The operator that runs this prepared node, or nullptr to leave the node to
// its reference kernel.
void* Setup(const NodeView& node, void* pool);
bool Run(void* op, void* pool);
void Delete(void* op);

// Blocks XNNPACK has taken from the heap since the process started.
uint64_t Allocations();

}  // namespace ai::runtime::fast
