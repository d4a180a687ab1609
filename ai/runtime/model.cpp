/*
 * Turns a model file or a memory buffer into a Model whose primary subgraph has been checked. Both
 * builders first give the Model ownership of the bytes, by mapping or by copying, and then run
 * Check over them; a failure is reported and yields nullptr. Check goes from the raw size and
 * identifier to the table structure and then to the indices and sizes inside the tables, each
 * stage relying on the one before. The root pointer it sets points into the owned bytes, so it is
 * valid only as long as the Model.
 */
#include "ai/runtime/model.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ai::runtime {

namespace mf = tessik::modelfile;

// A type without a counterpart here becomes kTypeNone, which Check takes as a reason to refuse the
// model.
TensorType Model::MapType(int8_t file_type) {
  switch (file_type) {
    case mf::FileTensorType_FLOAT32: return kTypeFloat32;
    case mf::FileTensorType_FLOAT16: return kTypeFloat16;
    case mf::FileTensorType_INT32: return kTypeInt32;
    case mf::FileTensorType_UINT8: return kTypeUInt8;
    case mf::FileTensorType_INT64: return kTypeInt64;
    case mf::FileTensorType_STRING: return kTypeString;
    case mf::FileTensorType_BOOL: return kTypeBool;
    case mf::FileTensorType_INT16: return kTypeInt16;
    case mf::FileTensorType_COMPLEX64: return kTypeComplex64;
    case mf::FileTensorType_INT8: return kTypeInt8;
    case mf::FileTensorType_FLOAT64: return kTypeFloat64;
    default: return kTypeNone;
  }
}

// An operator's code may sit in either of two fields, and the larger one wins: 3 and 0 give 3,
// while 127 and 150 give 150.
int32_t OperatorCodeOf(const mf::OperatorCode* code) {
  return std::max<int32_t>(code->deprecated_builtin_code(), code->builtin_code());
}

std::unique_ptr<Model> Model::BuildFromFile(const char* path, ErrorReporter* reporter) {
  if (!reporter) reporter = DefaultErrorReporter();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reporter->ReportF("Could not open '%s': %s", path, std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  // Only a regular file with content goes on, since a mapping of length zero would fail.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    reporter->ReportF("'%s' is not a readable model file", path);
    ::close(fd);
    return nullptr;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // The mapping stays valid after the descriptor is closed, so the descriptor is not kept.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    reporter->ReportF("Could not map '%s': %s", path, std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<Model> model(new Model(reporter));
  // Recorded before Check runs, so that a refused model unmaps the file through its destructor.
  model->mapping_ = map;
  model->mapping_size_ = size;
  if (!model->Check(static_cast<const uint8_t*>(map), size)) return nullptr;
  return model;
}

std::unique_ptr<Model> Model::BuildFromBuffer(const void* data, size_t size, ErrorReporter* reporter) {
  if (!reporter) reporter = DefaultErrorReporter();
  std::unique_ptr<Model> model(new Model(reporter));
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The bytes are copied first and Check runs on the copy, because the root pointer must refer to
  // memory the Model owns; the caller may release its buffer afterwards.
  model->copy_.assign(bytes, bytes + size);
  if (!model->Check(model->copy_.data(), model->copy_.size())) return nullptr;
  return model;
}

Model::~Model() {
  // A model built from a buffer has no mapping, and its copy is released with the member.
  if (mapping_) ::munmap(mapping_, mapping_size_);
}

namespace {

// Index into a table of `count` entries.
bool InRange(int64_t index, size_t count) { return index >= 0 && static_cast<uint64_t>(index) < count; }

}  // namespace

bool Model::Check(const uint8_t* data, size_t size) {
  ErrorReporter* r = reporter_;
  // A flat buffer opens with a 4-byte root offset and a 4-byte identifier, so the identifier test
  // below needs at least 8 bytes. The upper bound is the largest buffer the library handles.
  if (size < 8 || size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    r->ReportF("Model file of %zu bytes is not a model", size);
    return false;
  }
  if (!mf::ModelBufferHasIdentifier(data)) {
    r->ReportF("Model file has no model identifier (expected %s)", mf::ModelIdentifier());
    return false;
  }
  // Has to pass before any table is read: it establishes that offsets and vectors stay within the
  // buffer. It does not judge the indices stored in them or demand optional fields, which is what
  // the rest of the method looks at.
  flatbuffers::Verifier verifier(data, size);
  if (!mf::VerifyModelBuffer(verifier)) {
    r->ReportF("Model file is damaged: its tables do not verify");
    return false;
  }
  const mf::Model* model = mf::GetModel(data);
  const auto* subgraphs = model->subgraphs();
  if (!subgraphs || subgraphs->size() == 0) {
    r->ReportF("Model has no subgraph");
    return false;
  }
  // A missing table counts as empty, so every index into it fails the range test before the table
  // pointer is used.
  const size_t buffer_count = model->buffers() ? model->buffers()->size() : 0;
  const size_t code_count = model->operator_codes() ? model->operator_codes()->size() : 0;
  for (size_t c = 0; c < code_count; ++c) {
    if (!model->operator_codes()->Get(c)) {
      r->ReportF("Operator code %zu is missing", c);
      return false;
    }
  }
  // Only the primary graph is run; it is checked in full.
  const mf::SubGraph* graph = subgraphs->Get(0);
  if (!graph || !graph->tensors()) {
    r->ReportF("Primary subgraph has no tensors");
    return false;
  }
  const auto* tensors = graph->tensors();
  const size_t tensor_count = tensors->size();
  for (size_t t = 0; t < tensor_count; ++t) {
    const mf::Tensor* tensor = tensors->Get(t);
    if (!tensor) {
      r->ReportF("Tensor %zu is missing", t);
      return false;
    }
    const TensorType type = MapType(tensor->type());
    if (type == kTypeNone) {
      r->ReportF("Tensor %zu has unknown type %d", t, tensor->type());
      return false;
    }
    Shape shape;
    if (const auto* dims = tensor->shape()) {
      // Tested before the copy below, which writes one entry of the shape for each dimension.
      if (dims->size() > static_cast<uint32_t>(kMaxDims)) {
        r->ReportF("Tensor %zu has %u dimensions (at most %d supported)", t, dims->size(), kMaxDims);
        return false;
      }
      for (uint32_t d = 0; d < dims->size(); ++d) shape.data[shape.size++] = dims->Get(d);
    }
    // A negative count signals a shape that is negative or too large, so the byte size computed
    // further down starts from a valid number.
    const int64_t elements = shape.elements();
    if (elements < 0) {
      r->ReportF("Tensor %zu has a negative or too large shape", t);
      return false;
    }
    if (!InRange(tensor->buffer(), buffer_count)) {
      r->ReportF("Tensor %zu names buffer %u of %zu", t, tensor->buffer(), buffer_count);
      return false;
    }
    const mf::Buffer* buffer = model->buffers()->Get(tensor->buffer());
    if (!buffer) {
      r->ReportF("Buffer %u of tensor %zu is missing", tensor->buffer(), t);
      return false;
    }
    if (buffer->offset() != 0 || buffer->size() != 0) {
      r->ReportF("Tensor %zu keeps its data outside the flat buffer (not supported)", t);
      return false;
    }
    // An empty buffer means the tensor is not a constant and has no bytes to compare with its
    // shape.
    if (buffer->data() && buffer->data()->size() != 0) {
      const size_t element_size = ElementSize(type);
      if (element_size == 0) {
        r->ReportF("Tensor %zu: constants of type %s are not supported", t, TypeName(type));
        return false;
      }
      // The stored bytes must match the shape exactly: a float tensor of 1x2x2x2 has 8 elements
      // and needs 32 bytes. A shorter constant would let a kernel read past its end.
      const uint64_t expected = static_cast<uint64_t>(elements) * element_size;
      if (buffer->data()->size() != expected) {
        r->ReportF("Tensor %zu: constant of %u bytes for a shape of %llu bytes", t,
                   buffer->data()->size(), static_cast<unsigned long long>(expected));
        return false;
      }
    }
  }
  // Shared by the graph's and the operators' index lists. An absent list passes as empty, and -1
  // passes only where the caller allows an omitted tensor.
  auto check_list = [&](const flatbuffers::Vector<int32_t>* list, bool optional_allowed,
                        const char* what, size_t owner) {
    if (!list) return true;
    for (uint32_t i = 0; i < list->size(); ++i) {
      const int32_t index = list->Get(i);
      if (optional_allowed && index == -1) continue;
      if (!InRange(index, tensor_count)) {
        r->ReportF("%s %zu names tensor %d of %zu", what, owner, index, tensor_count);
        return false;
      }
    }
    return true;
  };
  if (!check_list(graph->inputs(), false, "Graph input list", 0) ||
      !check_list(graph->outputs(), false, "Graph output list", 0)) {
    return false;
  }
  if (const auto* ops = graph->operators()) {
    for (size_t o = 0; o < ops->size(); ++o) {
      const mf::Operator* op = ops->Get(o);
      if (!op) {
        r->ReportF("Operator %zu is missing", o);
        return false;
      }
      if (!InRange(op->opcode_index(), code_count)) {
        r->ReportF("Operator %zu names operator code %u of %zu", o, op->opcode_index(), code_count);
        return false;
      }
      // Only an operator's inputs may hold -1, for instance for a convolution without bias; each
      // output has to name a real tensor.
      if (!check_list(op->inputs(), true, "Inputs of operator", o) ||
          !check_list(op->outputs(), false, "Outputs of operator", o)) {
        return false;
      }
    }
  }
  // Set last, so the root is stored only once every check has passed.
  root_ = model;
  return true;
}

}  // namespace ai::runtime
