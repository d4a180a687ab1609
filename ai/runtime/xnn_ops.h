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
  // A 1 x 1 convolution without a clamp whose input is a bilinear resize's
  // output: inputs[0] is the resize's input, `resize` its options, and
  // outputs[0] the resize's size. The convolution runs before the resize
  // (the two commute, a resize blending pixels with weights that sum to one)
  // over the fewer pixels of the resize's input.
  const BuiltinData* resize = nullptr;
};

// Whether Setup runs this convolution, depthwise convolution or MUL with its
// residual (node.residual set).
bool TakesResidual(const NodeView& node);

// Whether Setup runs this convolution before its input's resize (node.resize set).
bool TakesResize(const NodeView& node);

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
