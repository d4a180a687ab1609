// A registry-like store of named values under keys of the current user, kept in
// $HOME/.config/Tessik/registry.json. Every write replaces the file atomically
// (temp file + rename) under an exclusive flock, so readers never see a torn
// file and concurrent writers (threads or processes) never lose each other's values.
// A damaged file is logged with its reason and kept aside (registry.json.bad,
// .bad.1, ...); the store then starts empty. What a writer killed mid-save left
// is removed at the process's first use of the store.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace platform::registry {

// The value kinds, numbered as the Windows registry numbers them.
enum class Type : uint32_t { kString = 1 /* REG_SZ */, kBinary = 3, kDword = 4 };

struct Value {
  Type type = Type::kBinary;
  std::vector<uint8_t> data;
};

// A key of the current user, such as "SOFTWARE\\Tessik". Key and value names
// match without regard to ASCII case, as in the registry.
class Key {
 public:
  // Not found when the key does not exist and `create` is false; a read-only
  // open never creates the store, its folder or the key.
  static absl::StatusOr<Key> open(std::string_view path, bool create);

  // Not found when the key or the value is absent.
  absl::StatusOr<Value> query(std::string_view name) const;
  absl::Status set(std::string_view name, Type type, const void* data, size_t size);

  const std::string& path() const { return path_; }

 private:
  explicit Key(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The store file, from HOME at the time of the call.
std::string store_path();

}  // namespace platform::registry
