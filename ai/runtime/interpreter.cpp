#include "ai/runtime/interpreter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai/runtime/xnn_ops.h"

namespace ai::runtime {

namespace mf = tessik::modelfile;

struct Interpreter::NodeRecord {
  int index = 0;  // in the file
  int32_t code = 0;
  std::string custom_name;
  int version = 1;
  const Registration* registration = nullptr;
  std::vector<int> inputs;
  std::vector<int> outputs;
  BuiltinData builtin;
  Node node;
  bool folded = false;
  bool fused = false;  // a node the fast path runs as part of an earlier one
  NodeRecord* relu = nullptr;  // the RELU this node may take on as its clamp
  NodeRecord* swish = nullptr;  // the HARD_SWISH a convolution may take on after its clamp
  // A convolution's residual add that the fast path runs with it: the ADD of
  // its output and `residual` (the ADD's other input, or the input of the PAD
  // of channels that makes it), with that ADD's clamp and RELU.
  NodeRecord* add = nullptr;
  int residual = -1;
  // The bilinear resize whose output this 1 x 1 convolution alone reads:
  // the fast path runs the convolution over the resize's input and resizes
  // its output, and the resize does not run.
  NodeRecord* resize = nullptr;
  std::string unsupported;  // why the node cannot run; empty when it can
  void* fast = nullptr;
  int64_t steps = 0;  // what its prepare declared

  std::string label() const {
    if (code == kBuiltinCustom) return custom_name.empty() ? std::string("CUSTOM") : custom_name;
    char scratch[40];
    return BuiltinName(code, scratch);
  }
};

namespace {

constexpr size_t kAlign = 64;

// Why a tensor a kernel is about to see cannot be trusted, or nullptr. The
// kernels index by shape and copy by byte count; the two must agree, and data
// must be there to read.
const char* TensorProblem(const Tensor& t) {
  if (t.dims.size < 0 || t.dims.size > kMaxDims) return "a rank out of range";
  const int64_t elements = t.dims.elements();
  if (elements < 0) return "a negative or too large shape";
  if (t.bytes != static_cast<size_t>(elements) * ElementSize(t.type)) return "a byte count that does not fit its shape";
  if (t.constant && t.bytes > 0 && !t.data) return "a constant without data";
  return nullptr;
}

size_t AlignUp(size_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

Padding MapPadding(mf::Padding p) { return p == mf::Padding_VALID ? Padding::kValid : Padding::kSame; }

// false when the activation has no kernel here.
bool MapActivation(mf::Activation a, Activation* out) {
  switch (a) {
    case mf::Activation_NONE: *out = Activation::kNone; return true;
    case mf::Activation_RELU: *out = Activation::kRelu; return true;
    case mf::Activation_RELU_N1_TO_1: *out = Activation::kReluN1To1; return true;
    case mf::Activation_RELU6: *out = Activation::kRelu6; return true;
    default: return false;
  }
}

// Reads the builtin options of one operator; the reason when they cannot run.
std::string ParseOptions(int32_t code, const mf::Operator* op, BuiltinData* d) {
  const mf::BuiltinOptions type = op->builtin_options_type();
  auto expect = [&](mf::BuiltinOptions wanted) {
    return type == mf::BuiltinOptions_NONE || type == wanted;
  };
  auto activation = [&](mf::Activation a) -> std::string {
    if (!MapActivation(a, &d->activation)) return "fused activation " + std::to_string(static_cast<int>(a));
    return {};
  };
  // Plain and depthwise convolutions carry the same geometry options.
  auto conv_options = [&](const auto* o) -> std::string {
    d->padding = MapPadding(o->padding());
    d->stride_w = o->stride_w();
    d->stride_h = o->stride_h();
    d->dilation_w = o->dilation_w_factor();
    d->dilation_h = o->dilation_h_factor();
    return activation(o->fused_activation_function());
  };
  switch (code) {
    case kBuiltinConv2d: {
      if (!expect(mf::BuiltinOptions_Conv2DOptions)) break;
      if (const auto* o = op->builtin_options_as_Conv2DOptions()) {
        return conv_options(o);
      }
      return {};
    }
    case kBuiltinDepthwiseConv2d: {
      if (!expect(mf::BuiltinOptions_DepthwiseConv2DOptions)) break;
      if (const auto* o = op->builtin_options_as_DepthwiseConv2DOptions()) {
        return conv_options(o);
      }
      return {};
    }
    case kBuiltinMaxPool2d: {
      if (!expect(mf::BuiltinOptions_Pool2DOptions)) break;
      if (const auto* o = op->builtin_options_as_Pool2DOptions()) {
        d->padding = MapPadding(o->padding());
        d->stride_w = o->stride_w();
        d->stride_h = o->stride_h();
        d->filter_w = o->filter_width();
        d->filter_h = o->filter_height();
        return activation(o->fused_activation_function());
      }
      return "pooling without options";
    }
    case kBuiltinConcatenation: {
      if (!expect(mf::BuiltinOptions_ConcatenationOptions)) break;
      if (const auto* o = op->builtin_options_as_ConcatenationOptions()) {
        d->axis = o->axis();
        return activation(o->fused_activation_function());
      }
      return {};
    }
    case kBuiltinAdd: {
      if (!expect(mf::BuiltinOptions_AddOptions)) break;
      if (const auto* o = op->builtin_options_as_AddOptions()) return activation(o->fused_activation_function());
      return {};
    }
    case kBuiltinMul: {
      if (!expect(mf::BuiltinOptions_MulOptions)) break;
      if (const auto* o = op->builtin_options_as_MulOptions()) return activation(o->fused_activation_function());
      return {};
    }
    case kBuiltinResizeBilinear: {
      if (!expect(mf::BuiltinOptions_ResizeBilinearOptions)) break;
      if (const auto* o = op->builtin_options_as_ResizeBilinearOptions()) {
        d->align_corners = o->align_corners();
        d->half_pixel_centers = o->half_pixel_centers();
      }
      return {};
    }
    case kBuiltinReshape: {
      if (!expect(mf::BuiltinOptions_ReshapeOptions)) break;
      if (const auto* o = op->builtin_options_as_ReshapeOptions()) {
        if (const auto* s = o->new_shape()) {
          if (s->size() > static_cast<uint32_t>(kMaxDims)) return "new shape of more than 6 dimensions";
          d->has_new_shape = true;
          for (uint32_t i = 0; i < s->size(); ++i) d->new_shape.data[d->new_shape.size++] = s->Get(i);
        }
      }
      return {};
    }
    case kBuiltinMean: {
      if (!expect(mf::BuiltinOptions_ReducerOptions)) break;
      if (const auto* o = op->builtin_options_as_ReducerOptions()) d->keep_dims = o->keep_dims();
      return {};
    }
    default:
      return {};
  }
  return "options of type " + std::to_string(static_cast<int>(type));
}

}  // namespace

Interpreter::Interpreter(ErrorReporter* reporter) : reporter_(reporter) {
  context_.ResizeTensor = &Interpreter::ResizeTensorImpl;
  context_.ReportError = &Interpreter::ReportErrorImpl;
  context_.impl = this;
}

Interpreter::~Interpreter() {
  for (auto& n : nodes_) {
    if (n->fast) fast::Delete(n->fast);
    if (n->registration && n->registration->free && n->node.user_data)
      n->registration->free(&context_, n->node.user_data);
  }
  if (pool_) fast::DestroyPool(pool_);
  std::free(arena_);
}

Tensor* Interpreter::tensor(int index) {
  if (index < 0 || static_cast<size_t>(index) >= tensors_.size()) return nullptr;
  return &tensors_[index];
}

void Interpreter::SetNumThreads(int threads) {
  const int wanted = threads <= 0 ? 1 : threads;
  if (wanted == threads_) return;
  threads_ = wanted;
  if (state_ == State::kReady && use_fast_path_) {
    if (pool_) fast::DestroyPool(pool_);
    pool_ = fast::CreatePool(threads_);
  }
}

OpStatus Interpreter::ResizeTensorImpl(Context* context, Tensor* tensor, const Shape& shape) {
  auto* self = static_cast<Interpreter*>(context->impl);
  if (!self->allocating_) {
    context->ReportError(context, "Tensors can only be resized while they are allocated");
    return kOpError;
  }
  if (!tensor || tensor < self->tensors_.data() || tensor >= self->tensors_.data() + self->tensors_.size()) {
    context->ReportError(context, "Resize of a tensor that is not the interpreter's");
    return kOpError;
  }
  if (tensor->constant) {
    context->ReportError(context, "Resize of constant tensor '%s'", tensor->name);
    return kOpError;
  }
  // The rank first: elements() reads that many dimensions.
  const int64_t elements = shape.size < 0 || shape.size > kMaxDims ? -1 : shape.elements();
  if (elements < 0) {
    context->ReportError(context, "Resize of '%s' to an invalid shape", tensor->name);
    return kOpError;
  }
  tensor->dims = shape;
  tensor->bytes = static_cast<size_t>(elements) * ElementSize(tensor->type);
  return kOpOk;
}

void Interpreter::ReportErrorImpl(Context* context, const char* format, ...) {
  auto* self = static_cast<Interpreter*>(context->impl);
  va_list args;
  va_start(args, format);
  self->reporter_->Report(format, args);
  va_end(args);
}

std::vector<const Interpreter::NodeRecord*> Interpreter::Running() const {
  std::vector<const NodeRecord*> out;
  for (const auto& n : nodes_)
    if (!n->folded) out.push_back(n.get());
  return out;
}

size_t Interpreter::nodes_size() const { return Running().size(); }

size_t Interpreter::fast_nodes_size() const {
  size_t n = 0;
  for (const auto& r : nodes_) n += (!r->folded && (r->fast || r->fused)) ? 1 : 0;
  return n;
}

std::string Interpreter::node_label(size_t i) const {
  const auto running = Running();
  return i < running.size() ? running[i]->label() : std::string();
}

int64_t Interpreter::node_steps(size_t i) const {
  const auto running = Running();
  return i < running.size() ? running[i]->steps : 0;
}

int64_t Interpreter::node_flops(size_t i) const {
  const auto running = Running();
  if (i >= running.size()) return 0;
  const NodeRecord& n = *running[i];
  if (n.outputs.empty() || n.inputs.size() < 2 || n.inputs[0] < 0 || n.inputs[1] < 0) return 0;
  const Shape& in = tensors_[n.inputs[0]].dims;
  const Shape& w = tensors_[n.inputs[1]].dims;
  const int64_t out_elements = tensors_[n.outputs[0]].dims.elements();
  if (w.size != 4) return 0;
  switch (n.code) {
    case kBuiltinConv2d:
      return 2 * out_elements * w[1] * w[2] * w[3];
    case kBuiltinDepthwiseConv2d:
      return 2 * out_elements * w[1] * w[2];
    case kBuiltinCustom:
      // The transposed convolution: every input pixel meets every weight once.
      if (n.custom_name != "Convolution2DTransposeBias" || in.size != 4) return 0;
      return 2 * (in.elements() / std::max(in[3], 1)) * w.elements();
    default:
      return 0;
  }
}

OpStatus Interpreter::AllocateTensors() {
  if (state_ == State::kReady) return kOpOk;
  if (state_ == State::kFailed) return kOpError;
  state_ = State::kFailed;
  if (!problem_.empty()) {
    reporter_->ReportF("Model cannot run: %s", problem_.c_str());
    return kOpError;
  }
  for (const auto& n : nodes_) {
    if (!n->folded && !n->unsupported.empty()) {
      reporter_->ReportF("Node %d (%s): %s", n->index, n->label().c_str(), n->unsupported.c_str());
      return kOpError;
    }
  }
  // Each node's inputs are checked before its prepare sees them, and its
  // outputs after it has shaped them, so that no kernel (a custom one
  // included) runs over a tensor whose shape and storage disagree.
  auto check = [&](const NodeRecord& n, const std::vector<int>& list, const char* what) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] < 0) continue;
      if (const char* problem = TensorProblem(tensors_[list[i]])) {
        reporter_->ReportF("Node %d (%s): %s %zu (tensor %d) has %s", n.index, n.label().c_str(), what, i, list[i],
                           problem);
        return false;
      }
    }
    return true;
  };
  allocating_ = true;
  for (auto& n : nodes_) {
    if (n->folded) continue;
    if (!check(*n, n->inputs, "input")) {
      allocating_ = false;
      return kOpError;
    }
    const int64_t steps_before = context_.steps;
    if (n->registration->prepare && n->registration->prepare(&context_, &n->node) != kOpOk) {
      allocating_ = false;
      reporter_->ReportF("Node %d (%s) failed to prepare.", n->index, n->label().c_str());
      return kOpError;
    }
    if (!check(*n, n->outputs, "output")) {
      allocating_ = false;
      return kOpError;
    }
    n->steps = context_.steps - steps_before;
  }
  allocating_ = false;
  const bool fast_path = use_fast_path_ && fast::Initialize();
  if (fast_path) FindFusions();
  PlanArena();
  if (arena_size_ > arena_limit_) {
    reporter_->ReportF("The tensors need %zu bytes, more than the %zu allowed", arena_size_, arena_limit_);
    return kOpError;
  }
  if (!arena_ && arena_size_ > 0) {
    reporter_->ReportF("Could not allocate %zu bytes for the tensors", arena_size_);
    return kOpError;
  }
  if (fast_path && !SetUpFastPath()) {
    reporter_->ReportF("The fast path could not be set up");
    return kOpError;
  }
  state_ = State::kReady;
  return kOpOk;
}

void Interpreter::PlanArena() {
  const int count = static_cast<int>(nodes_.size());
  const int end = count;  // past the last node
  struct Life {
    int tensor;
    int first;
    int last;
    size_t size;
    size_t offset;
  };
  std::vector<int> first(tensors_.size(), -2), last(tensors_.size(), -2);
  auto use = [&](int t, int at) {
    if (t < 0 || tensors_[t].constant) return;
    if (first[t] == -2) first[t] = at;
    first[t] = std::min(first[t], at);
    last[t] = std::max(last[t], at);
  };
  for (int t : inputs_) use(t, -1), use(t, end);
  for (int i = 0; i < count; ++i) {
    const NodeRecord& n = *nodes_[i];
    if (n.folded) continue;
    for (int t : n.inputs) use(t, i);
    for (int t : n.outputs) use(t, i);
    if (n.relu) use(n.relu->outputs[0], i);
    if (n.swish) use(n.swish->outputs[0], i);
    if (n.resize) use(n.resize->inputs[0], i);
    if (n.add) {
      use(n.residual, i);
      use(n.add->relu ? n.add->relu->outputs[0] : n.add->outputs[0], i);
    }
  }
  for (int t : outputs_) use(t, end);
  std::vector<Life> lives;
  for (size_t t = 0; t < tensors_.size(); ++t)
    if (first[t] != -2) lives.push_back({static_cast<int>(t), first[t], last[t], AlignUp(tensors_[t].bytes), 0});
  std::sort(lives.begin(), lives.end(), [](const Life& a, const Life& b) {
    return a.size != b.size ? a.size > b.size : a.tensor < b.tensor;
  });
  // Greedy by size: each tensor goes to the lowest offset that no tensor alive
  // at the same time occupies.
  std::vector<const Life*> placed;
  size_t total = 0;
  for (Life& l : lives) {
    std::vector<const Life*> live;
    for (const Life* p : placed)
      if (p->first <= l.last && l.first <= p->last) live.push_back(p);
    std::sort(live.begin(), live.end(), [](const Life* a, const Life* b) { return a->offset < b->offset; });
    size_t offset = 0;
    for (const Life* p : live) {
      if (offset + l.size <= p->offset) break;
      offset = std::max(offset, p->offset + p->size);
    }
    l.offset = offset;
    total = std::max(total, offset + l.size);
    placed.push_back(&l);
  }
  arena_size_ = total;
  if (total > arena_limit_) return;
  if (total > 0) {
    arena_ = static_cast<uint8_t*>(std::aligned_alloc(kAlign, total));
    if (!arena_) return;
    std::memset(arena_, 0, total);
  }
  for (const Life& l : lives) tensors_[l.tensor].data = arena_ + l.offset;
}

void Interpreter::FindFusions() {
  // How many running nodes read each tensor; graph outputs count as read.
  std::vector<int> readers(tensors_.size(), 0);
  for (const auto& n : nodes_)
    if (!n->folded)
      for (int t : n->inputs)
        if (t >= 0) ++readers[t];
  for (int t : outputs_) ++readers[t];
  // A RELU that alone reads a convolution's, pooling's or arithmetic's output
  // and runs right after it can become that operator's output clamp, as
  // XNNPACK runs it. The RELU's output is then written one node earlier,
  // which the arena plan must know.
  for (size_t i = 0; i < nodes_.size(); ++i) {
    NodeRecord& n = *nodes_[i];
    if (n.folded) continue;
    const bool clamps = n.code == kBuiltinConv2d || n.code == kBuiltinDepthwiseConv2d || n.code == kBuiltinAdd ||
                        n.code == kBuiltinMul || n.code == kBuiltinMaxPool2d;
    if (!clamps || n.outputs.size() != 1 || readers[n.outputs[0]] != 1 ||
        n.builtin.activation == Activation::kReluN1To1)
      continue;
    for (size_t j = i + 1; j < nodes_.size(); ++j) {
      NodeRecord& r = *nodes_[j];
      if (r.folded) continue;
      const bool reads = r.inputs.size() == 1 && r.inputs[0] == n.outputs[0] && r.outputs.size() == 1;
      if (reads && r.code == kBuiltinRelu) n.relu = &r;
      // A HARD_SWISH likewise after a convolution, which the own kernels
      // apply as they store.
      const bool convolves = n.code == kBuiltinConv2d || n.code == kBuiltinDepthwiseConv2d;
      if (reads && convolves && r.code == kBuiltinHardSwish && tensors_[r.outputs[0]].type == kTypeFloat32)
        n.swish = &r;
      break;
    }
  }
  FindResizedConvolutions(readers);
  FindResidualAdds(readers);
}

void Interpreter::FindResizedConvolutions(const std::vector<int>& readers) {
  // A 1 x 1 convolution without a clamp (nor a RELU or HARD_SWISH taken on)
  // that alone reads a bilinear resize's output: run first, it sees the
  // resize's fewer pixels (a quarter of them in a 2x upscale).
  for (size_t i = 0; i < nodes_.size(); ++i) {
    NodeRecord& r = *nodes_[i];
    if (r.folded || r.code != kBuiltinResizeBilinear || r.inputs.empty() || r.inputs[0] < 0 ||
        r.outputs.size() != 1 || readers[r.outputs[0]] != 1)
      continue;
    NodeRecord* c = nullptr;
    for (size_t j = i + 1; j < nodes_.size() && !c; ++j)
      if (!nodes_[j]->folded &&
          std::find(nodes_[j]->inputs.begin(), nodes_[j]->inputs.end(), r.outputs[0]) != nodes_[j]->inputs.end())
        c = nodes_[j].get();
    if (!c || c->code != kBuiltinConv2d || c->inputs.size() < 2 || c->inputs[0] != r.outputs[0] ||
        c->outputs.size() != 1 || c->relu || c->swish || c->builtin.activation != Activation::kNone)
      continue;
    std::vector<Tensor*> ins;
    for (int t : c->inputs) ins.push_back(t >= 0 ? &tensors_[t] : nullptr);
    ins[0] = &tensors_[r.inputs[0]];
    Tensor* outs[1] = {&tensors_[c->outputs[0]]};
    fast::NodeView view;
    view.code = c->code;
    view.data = &c->builtin;
    view.inputs = ins.data();
    view.num_inputs = static_cast<int>(ins.size());
    view.outputs = outs;
    view.num_outputs = 1;
    view.resize = &r.builtin;
    if (!fast::TakesResize(view)) continue;
    c->resize = &r;
    r.fused = true;
  }
}

void Interpreter::FindResidualAdds(const std::vector<int>& readers) {
  // Where each tensor is written: -1 for constants and graph inputs.
  std::vector<int> writer(tensors_.size(), -1);
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (!nodes_[i]->folded)
      for (int t : nodes_[i]->outputs) writer[t] = static_cast<int>(i);
  auto only_reader = [&](int t, size_t after) -> NodeRecord* {
    if (readers[t] != 1) return nullptr;
    for (size_t j = after + 1; j < nodes_.size(); ++j) {
      NodeRecord& r = *nodes_[j];
      if (!r.folded && std::find(r.inputs.begin(), r.inputs.end(), t) != r.inputs.end()) return &r;
    }
    return nullptr;
  };
  // A PAD that adds channels after the last only (zeros): the input it pads.
  auto padded_channels = [&](const NodeRecord& p) -> int {
    if (p.code != kBuiltinPad || p.inputs.size() != 2 || p.outputs.size() != 1 || p.inputs[1] < 0) return -1;
    const Tensor& pads = tensors_[p.inputs[1]];
    if (!pads.constant || pads.type != kTypeInt32 || pads.bytes != 8 * sizeof(int32_t)) return -1;
    const int32_t* v = pads.data_as<const int32_t>();
    for (int k = 0; k < 7; ++k)
      if (v[k] != 0) return -1;
    return tensors_[p.inputs[0]].dims.size == 4 ? p.inputs[0] : -1;
  };
  // A convolution whose one reader is an ADD of it and the block's input
  // (straight, or zero-extended by a PAD read by that ADD alone) writes the
  // sum, clamped as the ADD and its RELU clamp, itself: the ADD, the PAD and
  // the RELU then do not run, and neither their tensors nor the convolution's
  // own output are written. So does a MUL by per-channel scales whose one
  // reader is an ADD of it and a tensor of its shape, and a depthwise
  // convolution likewise, its clamp and RELU applied before the add.
  for (size_t i = 0; i < nodes_.size(); ++i) {
    NodeRecord& n = *nodes_[i];
    const bool depthwise = n.code == kBuiltinDepthwiseConv2d;
    const bool takes = n.code == kBuiltinConv2d || n.code == kBuiltinMul || depthwise;
    if (n.folded || n.fused || !takes || n.outputs.size() != 1 || (n.relu && !depthwise) || n.swish || n.resize ||
        (n.builtin.activation != Activation::kNone && !depthwise))
      continue;
    const int out = n.relu ? n.relu->outputs[0] : n.outputs[0];
    NodeRecord* add = only_reader(out, i);
    if (!add || add->code != kBuiltinAdd || add->fused || add->inputs.size() != 2 || add->outputs.size() != 1 ||
        add->builtin.activation == Activation::kReluN1To1)
      continue;
    const int other = add->inputs[0] == out ? add->inputs[1] : add->inputs[0];
    if (other < 0 || other == out || !(tensors_[other].dims == tensors_[out].dims)) continue;
    NodeRecord* pad = nullptr;
    int residual = other;
    if (n.code == kBuiltinConv2d && writer[other] >= 0 && nodes_[writer[other]]->code == kBuiltinPad) {
      const int padded = padded_channels(*nodes_[writer[other]]);
      if (padded >= 0 && readers[other] == 1 && !nodes_[writer[other]]->fused) {
        pad = nodes_[writer[other]].get();
        residual = padded;
      }
    }
    // The residual must hold its value when the convolution runs.
    if (writer[residual] >= static_cast<int>(i) || tensors_[residual].type != kTypeFloat32) continue;
    std::vector<Tensor*> ins;
    for (int t : n.inputs) ins.push_back(t >= 0 ? &tensors_[t] : nullptr);
    Tensor* outs[1] = {&tensors_[out]};
    fast::NodeView view;
    view.code = n.code;
    view.data = &n.builtin;
    view.inputs = ins.data();
    view.num_inputs = static_cast<int>(ins.size());
    view.outputs = outs;
    view.num_outputs = 1;
    view.residual = &tensors_[residual];
    if (!fast::TakesResidual(view)) continue;
    n.add = add;
    n.residual = residual;
    add->fused = true;
    if (add->relu) add->relu->fused = true;
    if (pad) pad->fused = true;
  }
}

bool Interpreter::SetUpFastPath() {
  if (!fast::Initialize()) return true;
  if (!pool_) pool_ = fast::CreatePool(threads_);
  std::vector<Tensor*> ins, outs;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    NodeRecord& n = *nodes_[i];
    if (n.folded || n.fused) continue;
    ins.clear();
    outs.clear();
    for (int t : n.inputs) ins.push_back(t >= 0 ? &tensors_[t] : nullptr);
    for (int t : n.outputs) outs.push_back(&tensors_[t]);
    if (n.resize) ins[0] = &tensors_[n.resize->inputs[0]];
    BuiltinData data = n.builtin;
    NodeRecord* relu = n.relu;
    if (relu) {
      if (data.activation == Activation::kNone) data.activation = Activation::kRelu;
      outs[0] = &tensors_[relu->outputs[0]];
    }
    Activation sum_clamp = Activation::kNone;
    if (n.add) {
      // The ADD's clamp, then its RELU's (a RELU after RELU6 changes nothing):
      // a depthwise convolution's after its own, the others' in its place.
      sum_clamp = n.add->builtin.activation;
      if (n.add->relu && sum_clamp == Activation::kNone) sum_clamp = Activation::kRelu;
      if (n.code != kBuiltinDepthwiseConv2d) data.activation = sum_clamp;
      outs[0] = &tensors_[n.add->relu ? n.add->relu->outputs[0] : n.add->outputs[0]];
    }
    fast::NodeView view;
    view.code = n.code;
    view.custom_name = n.code == kBuiltinCustom ? n.custom_name.c_str() : nullptr;
    view.version = n.version;
    view.data = &data;
    view.inputs = ins.data();
    view.num_inputs = static_cast<int>(ins.size());
    view.outputs = outs.data();
    view.num_outputs = static_cast<int>(outs.size());
    view.custom_data = n.node.custom_initial_data;
    view.custom_size = n.node.custom_initial_data_size;
    view.residual = n.add ? &tensors_[n.residual] : nullptr;
    view.residual_activation = sum_clamp;
    view.resize = n.resize ? &n.resize->builtin : nullptr;
    if (n.swish) {
      // With its HARD_SWISH where the kernel takes it, else on its own.
      Tensor* own = outs[0];
      view.hard_swish = true;
      outs[0] = &tensors_[n.swish->outputs[0]];
      n.fast = fast::Setup(view, pool_);
      if (n.fast) n.swish->fused = true;
      view.hard_swish = false;
      outs[0] = own;
    }
    if (!n.fast) n.fast = fast::Setup(view, pool_);
    if (n.fast && relu) relu->fused = true;
    // The nodes it took on do not run: without it nothing computes them.
    if (!n.fast && (n.add || n.resize)) return false;
  }
  return true;
}

OpStatus Interpreter::Invoke() {
  if (state_ != State::kReady) {
    reporter_->ReportF("Invoke called without successfully allocated tensors");
    return kOpError;
  }
  for (auto& n : nodes_) {
    if (n->folded || n->fused) continue;
    if (n->fast) {
      if (!fast::Run(n->fast, pool_)) {
        reporter_->ReportF("Node %d (%s) failed to run.", n->index, n->label().c_str());
        return kOpError;
      }
      continue;
    }
    if (n->registration->invoke(&context_, &n->node) != kOpOk) {
      reporter_->ReportF("Node %d (%s) failed to invoke.", n->index, n->label().c_str());
      return kOpError;
    }
  }
  return kOpOk;
}

InterpreterBuilder::InterpreterBuilder(const Model& model, const OpResolver& resolver, ErrorReporter* reporter)
    : model_(model), resolver_(resolver), reporter_(reporter ? reporter : model.error_reporter()) {}

OpStatus InterpreterBuilder::operator()(std::unique_ptr<Interpreter>* out) {
  out->reset();
  const mf::Model* root = model_.root();
  if (!root) {
    reporter_->ReportF("No model to build an interpreter over");
    return kOpError;
  }
  std::unique_ptr<Interpreter> in(new Interpreter(reporter_));
  const mf::SubGraph* graph = root->subgraphs()->Get(0);
  const auto* file_tensors = graph->tensors();
  const size_t count = file_tensors->size();
  in->tensors_.resize(count);
  in->names_.resize(count);
  for (size_t t = 0; t < count; ++t) {
    const mf::Tensor* ft = file_tensors->Get(t);
    Tensor& tensor = in->tensors_[t];
    tensor.type = Model::MapType(ft->type());
    if (const auto* dims = ft->shape())
      for (uint32_t d = 0; d < dims->size(); ++d) tensor.dims.data[tensor.dims.size++] = dims->Get(d);
    tensor.bytes = static_cast<size_t>(tensor.dims.elements()) * ElementSize(tensor.type);
    if (ft->name()) in->names_[t] = ft->name()->str();
    const mf::Buffer* buffer = root->buffers()->Get(ft->buffer());
    if (buffer->data() && buffer->data()->size() > 0) {
      tensor.constant = true;
      const uint8_t* bytes = buffer->data()->data();
      const size_t align = std::max<size_t>(ElementSize(tensor.type), 1);
      if (reinterpret_cast<uintptr_t>(bytes) % align != 0) {
        auto copy = std::make_unique<uint8_t[]>(tensor.bytes);
        std::memcpy(copy.get(), bytes, tensor.bytes);
        tensor.data = copy.get();
        in->owned_.push_back(std::move(copy));
      } else {
        tensor.data = const_cast<uint8_t*>(bytes);  // never written: constants are read-only
      }
    }
  }
  for (size_t t = 0; t < count; ++t) in->tensors_[t].name = in->names_[t].c_str();
  in->context_.tensors = in->tensors_.data();
  in->context_.tensors_size = in->tensors_.size();
  if (graph->inputs()) in->inputs_.assign(graph->inputs()->begin(), graph->inputs()->end());
  if (graph->outputs()) in->outputs_.assign(graph->outputs()->begin(), graph->outputs()->end());

  // Which tensors hold a value before each node runs: constants and inputs.
  std::vector<char> ready(count, 0), written(count, 0);
  for (size_t t = 0; t < count; ++t) ready[t] = in->tensors_[t].constant;
  for (int t : in->inputs_) {
    if (in->tensors_[t].constant) in->problem_ = "graph input " + std::to_string(t) + " is a constant";
    ready[t] = 1;
    written[t] = 1;
  }

  const auto* ops = graph->operators();
  const size_t op_count = ops ? ops->size() : 0;
  for (size_t o = 0; o < op_count; ++o) {
    const mf::Operator* op = ops->Get(o);
    auto rec = std::make_unique<Interpreter::NodeRecord>();
    rec->index = static_cast<int>(o);
    const mf::OperatorCode* code = root->operator_codes()->Get(op->opcode_index());
    rec->code = OperatorCodeOf(code);
    rec->version = code->version();
    if (code->custom_code()) rec->custom_name = code->custom_code()->str();
    if (op->inputs()) rec->inputs.assign(op->inputs()->begin(), op->inputs()->end());
    if (op->outputs()) rec->outputs.assign(op->outputs()->begin(), op->outputs()->end());

    if (rec->code == kBuiltinCustom) {
      rec->registration = resolver_.FindOp(rec->custom_name.c_str(), rec->version);
    } else {
      rec->registration = resolver_.FindOp(rec->code, rec->version);
      rec->unsupported = ParseOptions(rec->code, op, &rec->builtin);
    }
    if (!rec->registration) {
      rec->unsupported = "no kernel for version " + std::to_string(rec->version) + " of this operator";
    } else if (!rec->registration->invoke) {
      rec->unsupported = "the registration has no invoke";
    }

    // Data flow: every input is a constant, a graph input or an earlier node's
    // output; every output is written by this node only.
    for (int t : rec->inputs) {
      if (t >= 0 && !ready[t] && rec->unsupported.empty())
        rec->unsupported = "reads tensor " + std::to_string(t) + " before any node writes it";
    }
    for (int t : rec->outputs) {
      if ((in->tensors_[t].constant || written[t]) && rec->unsupported.empty())
        rec->unsupported = "writes tensor " + std::to_string(t) + ", which is a constant, an input or written before";
      written[t] = 1;
      ready[t] = 1;
    }

    // A float16 constant behind DEQUANTIZE becomes a float32 constant now.
    if (rec->code == kBuiltinDequantize && rec->unsupported.empty() && rec->inputs.size() == 1 &&
        rec->outputs.size() == 1 && rec->inputs[0] >= 0) {
      Tensor& src = in->tensors_[rec->inputs[0]];
      Tensor& dst = in->tensors_[rec->outputs[0]];
      const int64_t n = src.dims.elements();
      const bool is_output = std::find(in->outputs_.begin(), in->outputs_.end(), rec->outputs[0]) != in->outputs_.end();
      if (src.constant && src.type == kTypeFloat16 && dst.type == kTypeFloat32 && !is_output && n >= 0) {
        auto values = std::make_unique<uint8_t[]>(static_cast<size_t>(n) * sizeof(float) + 1);
        auto* f = reinterpret_cast<float*>(values.get());
        const auto* h = src.data_as<const uint16_t>();
        for (int64_t i = 0; i < n; ++i) f[i] = HalfToFloat(h[i]);
        dst.dims = src.dims;
        dst.bytes = static_cast<size_t>(n) * sizeof(float);
        dst.data = values.get();
        dst.constant = true;
        in->owned_.push_back(std::move(values));
        rec->folded = true;
      }
    }
    in->nodes_.push_back(std::move(rec));
  }
  for (int t : in->outputs_) {
    if (!ready[t] && in->problem_.empty()) in->problem_ = "graph output " + std::to_string(t) + " is never written";
  }

  for (auto& rec : in->nodes_) {
    Node& node = rec->node;
    node.inputs = {rec->inputs.data(), static_cast<int>(rec->inputs.size())};
    node.outputs = {rec->outputs.data(), static_cast<int>(rec->outputs.size())};
    node.builtin_data = &rec->builtin;
    const mf::Operator* op = ops->Get(rec->index);
    if (const auto* options = op->custom_options()) {
      node.custom_initial_data = options->data();
      node.custom_initial_data_size = options->size();
    }
    if (!rec->folded && rec->registration && rec->registration->init) {
      node.user_data = rec->registration->init(&in->context_, static_cast<const char*>(node.custom_initial_data),
                                               node.custom_initial_data_size);
    }
  }
  *out = std::move(in);
  return kOpOk;
}

}  // namespace ai::runtime
