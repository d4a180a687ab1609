#include "platform/registry/registry.h"

#include <unistd.h>

#include <optional>
#include <set>

#include "nlohmann/json.hpp"
#include "platform/base/files.h"
#include "platform/base/mutex.h"
#include "platform/base/outside_json.h"
#include "platform/base/status_macros.h"
#include "platform/base/unique_fd.h"
#include "platform/base/user_folder.h"
#include "platform/log/logger.h"

namespace platform::registry {
namespace {

using nlohmann::json;

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The member of `object` whose name matches, or end().
json::iterator find_name(json& object, std::string_view name) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (same_name(it.key(), name)) return it;
  }
  return object.end();
}

std::string key_name(std::string_view path) { return "HKEY_CURRENT_USER\\" + std::string(path); }

const char* type_name(Type type) {
  switch (type) {
    case Type::kString: return "REG_SZ";
    case Type::kDword: return "REG_DWORD";
    case Type::kBinary: return "REG_BINARY";
  }
  return "REG_BINARY";
}

std::optional<Type> type_from(const json& name) {
  if (!name.is_string()) return std::nullopt;
  const auto& s = name.get_ref<const std::string&>();
  if (s == "REG_SZ") return Type::kString;
  if (s == "REG_DWORD") return Type::kDword;
  if (s == "REG_BINARY") return Type::kBinary;
  return std::nullopt;
}

std::string hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> unhex(const json& text) {
  if (!text.is_string()) return std::nullopt;
  const auto& s = text.get_ref<const std::string&>();
  if (s.size() % 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return out;
}

using Fd = platform::base::UniqueFd;

constexpr char kTag[] = "configstore";

// The whole store; an absent file is an empty store. A file that is no JSON
// object (or no regular file, or far too large) is damage: DataLoss, with the
// reason.
absl::StatusOr<json> load(const std::string& file) {
  absl::StatusOr<std::string> text = platform::base::ReadRegularFile(file);
  if (absl::IsNotFound(text.status())) return json::object();
  if (absl::IsFailedPrecondition(text.status())) return absl::DataLossError(text.status().message());
  if (!text.ok()) return text.status();
  absl::StatusOr<json> store = platform::base::ParseOutsideJson(*text);
  if (!store.ok()) return absl::DataLossError(file + ": " + std::string(store.status().message()));
  if (!store->is_object()) return absl::DataLossError(file + " is not a JSON object");
  return store;
}

// The store under its writers' lock: what a writer killed mid-save left is
// removed, and a damaged file is moved aside (the defaults, an empty store,
// take its place) so that no write ever replaces it. When it cannot be moved
// aside, the damage stays an error and nothing replaces it.
absl::StatusOr<json> load_locked(const std::string& file) {
  // ".tmp": the fixed name of the temporary file of earlier versions.
  for (const std::string& removed : platform::base::RemoveTemporaries(file, {".tmp"})) {
    log_info(kTag, "removed %s, left by a save that did not finish", removed.c_str());
  }
  absl::StatusOr<json> store = load(file);
  if (!absl::IsDataLoss(store.status())) return store;
  const absl::StatusOr<std::string> aside = platform::base::KeepAside(file);
  if (!aside.ok()) {
    log_error(kTag, "the settings store is damaged (%s) and cannot be moved aside (%s); it is left as it is",
              std::string(store.status().message()).c_str(), std::string(aside.status().message()).c_str());
    return store;
  }
  log_error(kTag, "the settings store is damaged (%s); kept as %s; defaults are used",
            std::string(store.status().message()).c_str(), aside->c_str());
  return json::object();
}

bool folder_exists(const std::string& folder) { return ::access(folder.c_str(), F_OK) == 0; }

// The stores this process has already looked after (a test may move HOME).
bool first_look(const std::string& file) {
  static platform::Mutex mutex;
  static auto* seen = new std::set<std::string>;
  platform::MutexLock lock(mutex);
  return seen->insert(file).second;
}

// The store for a read. The first read of a process (its start) and a read
// that finds damage go through the lock, so leftovers are cleared and damage
// is put aside at once; a read never creates the folder, and a lock that
// cannot be had (a read-only folder, another process that keeps it) leaves a
// plain read, which neither tidies nor moves anything.
absl::StatusOr<json> read_store() {
  const std::string folder = platform::base::UserFolder();
  if (folder.empty()) return absl::NotFoundError("no per-user folder");
  const std::string file = store_path();
  if (!first_look(file)) {
    absl::StatusOr<json> store = load(file);
    if (!absl::IsDataLoss(store.status())) return store;
  } else if (!folder_exists(folder)) {
    return json::object();
  }
  absl::StatusOr<Fd> lock = platform::base::LockFile(file + ".lock");
  if (!lock.ok()) {
    log_error(kTag, "the settings store's lock cannot be had (%s); the store is read without it",
              std::string(lock.status().message()).c_str());
  }
  return lock.ok() ? load_locked(file) : load(file);
}

// Runs `change` on the loaded store and writes the result back, all under the
// store's exclusive lock. The lock lives on a file of its own because the
// rename replaces the store file itself.
template <typename Change>
absl::Status update_store(Change change) {
  const std::string folder = platform::base::UserFolder();
  if (folder.empty()) return absl::FailedPreconditionError("no per-user folder");
  TESSIK_RETURN_IF_ERROR(platform::base::MakeFolders(folder));
  const std::string file = store_path();
  absl::StatusOr<Fd> lock = platform::base::LockFile(file + ".lock");
  if (!lock.ok()) {
    // Without the lock another writer's save could be lost: nothing is written.
    log_error(kTag, "the settings store's lock cannot be had (%s); the change is not stored",
              std::string(lock.status().message()).c_str());
    return lock.status();
  }
  first_look(file);
  TESSIK_ASSIGN_OR_RETURN(json store, load_locked(file));
  if (!change(store)) return absl::OkStatus();
  return platform::base::ReplaceFile(file, store.dump(2) + "\n");
}

}  // namespace

std::string store_path() {
  std::string folder = platform::base::UserFolder();
  return folder.empty() ? std::string() : folder + "/registry.json";
}

absl::StatusOr<Key> Key::open(std::string_view path, bool create) {
  const std::string name = key_name(path);
  if (create) {
    TESSIK_RETURN_IF_ERROR(update_store([&](json& store) {
      if (find_name(store, name) != store.end()) return false;
      store[name] = json::object();
      return true;
    }));
    return Key(std::string(path));
  }
  TESSIK_ASSIGN_OR_RETURN(json store, read_store());
  auto it = find_name(store, name);
  if (it == store.end() || !it->is_object()) return absl::NotFoundError("no key " + name);
  return Key(std::string(path));
}

absl::StatusOr<Value> Key::query(std::string_view name) const {
  TESSIK_ASSIGN_OR_RETURN(json store, read_store());
  auto key = find_name(store, key_name(path_));
  if (key == store.end() || !key->is_object()) return absl::NotFoundError("no key");
  auto entry = find_name(*key, name);
  if (entry == key->end() || !entry->is_object()) return absl::NotFoundError("no value");
  std::optional<Type> type = type_from(entry->value("type", json()));
  std::optional<std::vector<uint8_t>> data = unhex(entry->value("data", json()));
  if (!type || !data) return absl::DataLossError("malformed value");
  return Value{*type, std::move(*data)};
}

absl::Status Key::set(std::string_view name, Type type, const void* data, size_t size) {
  const std::string key = key_name(path_);
  json entry = {{"type", type_name(type)},
                {"data", hex(static_cast<const uint8_t*>(data), size)}};
  return update_store([&](json& store) {
    auto k = find_name(store, key);
    if (k == store.end() || !k->is_object()) {
      store[key] = json::object();
      k = find_name(store, key);
    }
    auto v = find_name(*k, name);
    if (v != k->end()) {
      *v = entry;
    } else {
      (*k)[std::string(name)] = entry;
    }
    return true;
  });
}

}  // namespace platform::registry
