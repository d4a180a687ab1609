// A model file, mapped read-only and checked once: the flat buffer is verified,
// and every index, tensor shape and constant size the interpreter will rely on
// is checked against the file itself. A model that passes can be read with the
// generated accessors without further bounds checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ai/runtime/model_format_generated.h"
#include "ai/runtime/types.h"

namespace ai::runtime {

class Model {
 public:
  // The file mapped into memory; none (with the reason reported) when it
  // cannot be opened or is not a sound model.
  static std::unique_ptr<Model> BuildFromFile(const char* path,
                                              ErrorReporter* reporter = DefaultErrorReporter());
  // A copy of the bytes, checked the same way.
  static std::unique_ptr<Model> BuildFromBuffer(const void* data, size_t size,
                                                ErrorReporter* reporter = DefaultErrorReporter());
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  const tessik::modelfile::Model* root() const { return root_; }
  ErrorReporter* error_reporter() const { return reporter_; }

  // Element type of a file type code; kTypeNone for codes this runtime does not know.
  static TensorType MapType(int8_t file_type);

 private:
  Model(ErrorReporter* reporter) : reporter_(reporter) {}
  bool Check(const uint8_t* data, size_t size);

  ErrorReporter* reporter_;
  void* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  std::vector<uint8_t> copy_;
  const tessik::modelfile::Model* root_ = nullptr;
};

// The operator code of an entry: the larger of its two code fields (older
// files fill only the first, newer files put a placeholder there for codes
// above 127).
int32_t OperatorCodeOf(const tessik::modelfile::OperatorCode* code);

}  // namespace ai::runtime
