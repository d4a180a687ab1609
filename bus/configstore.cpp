/*
 * Reads and writes named values through a registry key that lives only for the length of one call.
 * The getters and setters go through open_key, which reduces the open status to a bool; setters
 * ask it to create the key, readers do not. Outputs are assigned only after the type checks have
 * passed, so a failed read cannot leave a partial result.
 */
#include "bus/configstore.h"

#include <cstring>
#include <vector>

namespace configstore {

// On failure the caller's optional stays as it was; on success emplace replaces whatever key it
// held.
bool open_key(std::optional<platform::registry::Key>& key, bool create) {
  absl::StatusOr<platform::registry::Key> opened = platform::registry::Key::open(kKeyPath, create);
  if (!opened.ok()) return false;
  key.emplace(std::move(*opened));
  return true;
}

bool get_string(std::string_view name, std::string& out) {
  std::optional<platform::registry::Key> key;
  if (!open_key(key, false)) return false;
  absl::StatusOr<platform::registry::Value> value = key->query(name);
  if (!value.ok() || value->type != platform::registry::Type::kString) return false;
  const std::vector<uint8_t>& bytes = value->data;
  // Texts are stored with their terminating zero. A value of zero bytes, or one
  // written by someone else without the zero, must not lose a character or
  // underflow the length: drop the last byte only when it is that zero.
  size_t length = bytes.size();
  if (length > 0 && bytes[length - 1] == 0) --length;
  out.assign(reinterpret_cast<const char*>(bytes.data()), length);
  return true;
}

// Opens the key directly because open_key would discard the status needed here. Other errors, such
// as a failed open, give false, and so does a stored value of either type.
bool is_absent(std::string_view name) {
  absl::StatusOr<platform::registry::Key> key = platform::registry::Key::open(kKeyPath, false);
  if (!key.ok()) return absl::IsNotFound(key.status());
  return absl::IsNotFound(key->query(name).status());
}

bool set_string(std::string_view name, std::string_view text) {
  std::optional<platform::registry::Key> key;
  if (!open_key(key, true)) return false;
  std::vector<uint8_t> bytes(text.begin(), text.end());
  // The added zero is the one get_string drops: "abc" is stored as 4 bytes, and an empty text as
  // 1.
  bytes.push_back(0);
  return key->set(name, platform::registry::Type::kString, bytes.data(), bytes.size()).ok();
}

bool get_dword(std::string_view name, uint32_t& out) {
  std::optional<platform::registry::Key> key;
  if (!open_key(key, false)) return false;
  absl::StatusOr<platform::registry::Value> value = key->query(name);
  if (!value.ok() || value->type != platform::registry::Type::kDword || value->data.size() > 4) return false;
  uint32_t number = 0;
  // Fewer than 4 bytes fill the front of the zeroed number, so the rest stays zero. The copy is
  // skipped for empty data, whose pointer may be null.
  if (!value->data.empty()) std::memcpy(&number, value->data.data(), value->data.size());
  out = number;
  return true;
}

bool set_dword(std::string_view name, uint32_t value) {
  std::optional<platform::registry::Key> key;
  if (!open_key(key, true)) return false;
  return key->set(name, platform::registry::Type::kDword, &value, sizeof value).ok();
}

}  // namespace configstore
