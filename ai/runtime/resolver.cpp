#include "ai/runtime/resolver.h"

#include "ai/runtime/builtin_ops.h"

namespace ai::runtime {

const Registration* BuiltinOpResolver::FindOp(int32_t builtin_code, int /*version*/) const {
  // One kernel serves every version of a builtin the model files use here.
  return FindBuiltin(builtin_code);
}

const Registration* BuiltinOpResolver::FindOp(const char* custom_name, int version) const {
  if (!custom_name) return nullptr;
  for (const Custom& c : custom_)
    if (c.name == custom_name && c.version == version) return c.registration;
  return nullptr;
}

void BuiltinOpResolver::AddCustom(const char* name, const Registration* registration, int version) {
  for (Custom& c : custom_) {
    if (c.name == name && c.version == version) {
      c.registration = registration;
      return;
    }
  }
  custom_.push_back({name, version, registration});
}

}  // namespace ai::runtime
