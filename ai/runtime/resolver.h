// Finds the registration of each operation a model names: the runtime's
// builtin operations, plus custom operations added by name and version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ai/runtime/types.h"

namespace ai::runtime {

class OpResolver {
 public:
  virtual ~OpResolver() = default;
  // nullptr when there is none.
  virtual const Registration* FindOp(int32_t builtin_code, int version) const = 0;
  virtual const Registration* FindOp(const char* custom_name, int version) const = 0;
};

// Every builtin operation the runtime has a kernel for, and custom operations
// added with AddCustom.
class BuiltinOpResolver : public OpResolver {
 public:
  const Registration* FindOp(int32_t builtin_code, int version) const override;
  const Registration* FindOp(const char* custom_name, int version) const override;
  // The registration must outlive every interpreter built with this resolver.
  void AddCustom(const char* name, const Registration* registration, int version = 1);

 private:
  struct Custom {
    std::string name;
    int version;
    const Registration* registration;
  };
  std::vector<Custom> custom_;
};

}  // namespace ai::runtime
