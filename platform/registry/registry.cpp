#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "nlohmann/json.hpp"
#include "platform/base/status_macros.h"
#include "platform/base/user_folder.h"
#include "platform/base/unique_fd.h"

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

absl::Status errno_status(const std::string& what) {
  return absl::UnavailableError(what + ": " + std::strerror(errno));
}

// The whole store; an absent file is an empty store. A file that does not
// parse as an object is an error, so a write never silently drops its contents.
absl::StatusOr<json> load(const std::string& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return json::object();
    return errno_status("open " + file);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t r = ::read(fd.get(), buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno_status("read " + file);
    if (r == 0) break;
    text.append(buffer, static_cast<size_t>(r));
  }
  json store = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!store.is_object()) return absl::DataLossError("registry store is not a JSON object: " + file);
  return store;
}

absl::Status write_all(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return errno_status("write");
    p += w;
    left -= static_cast<size_t>(w);
  }
  return absl::OkStatus();
}

absl::Status make_folder(const std::string& folder) {
  std::string parent = folder.substr(0, folder.rfind('/'));
  if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) return errno_status("mkdir " + parent);
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return errno_status("mkdir " + folder);
  return absl::OkStatus();
}

// Runs `change` on the loaded store and writes the result back, all under the
// store's exclusive lock. The lock lives on a file of its own because the
// rename replaces the store file itself.
template <typename Change>
absl::Status update_store(Change change) {
  const std::string folder = platform::base::UserFolder();
  if (folder.empty()) return absl::FailedPreconditionError("no per-user folder");
  TESSIK_RETURN_IF_ERROR(make_folder(folder));
  const std::string file = store_path();
  Fd lock(::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (lock.get() < 0) return errno_status("open lock");
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return errno_status("flock");
  }
  TESSIK_ASSIGN_OR_RETURN(json store, load(file));
  if (!change(store)) return absl::OkStatus();

  const std::string temp = file + ".tmp";
  {
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0) return errno_status("open " + temp);
    TESSIK_RETURN_IF_ERROR(write_all(out.get(), store.dump(2) + "\n"));
    if (::fsync(out.get()) != 0) return errno_status("fsync " + temp);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) return errno_status("rename " + temp);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return absl::OkStatus();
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
  const std::string file = store_path();
  if (file.empty()) return absl::NotFoundError("no per-user folder");
  TESSIK_ASSIGN_OR_RETURN(json store, load(file));
  auto it = find_name(store, name);
  if (it == store.end() || !it->is_object()) return absl::NotFoundError("no key " + name);
  return Key(std::string(path));
}

absl::StatusOr<Value> Key::query(std::string_view name) const {
  TESSIK_ASSIGN_OR_RETURN(json store, load(store_path()));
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
