// Where test programs and benchmarks find the source tree's test data and
// models. The build directory lies inside the tree (build/<preset>), so the tree
// is the nearest folder above the running executable that holds the presets file
// and testdata/. Nothing absolute is compiled in, so a clone in any folder
// shares the compiler cache with every other clone.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tessik::testing {

// The nearest folder above the running executable for which `is_it` holds;
// "" when there is none.
template <class Predicate>
std::string nearestFolderAbove(Predicate is_it) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    if (is_it(dir)) return dir.string();
  }
  return "";
}

inline const std::string& treeRoot() {
  static const std::string root = [] {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string found = nearestFolderAbove([&](const fs::path& dir) {
      return fs::exists(dir / "CMakePresets.json", ec) && fs::is_directory(dir / "testdata", ec);
    });
    return found.empty() ? fs::current_path(ec).string() : found;
  }();
  return root;
}

// The build folder the running executable belongs to (the one holding its
// CMakeCache.txt); "" outside a build.
inline std::string buildRoot() {
  std::error_code ec;
  return nearestFolderAbove(
      [&](const std::filesystem::path& dir) { return std::filesystem::exists(dir / "CMakeCache.txt", ec); });
}

inline std::string treePath(const char* relative) { return treeRoot() + "/" + relative; }

}  // namespace tessik::testing

#define TESSIK_TESTDATA_DIR (::tessik::testing::treePath("testdata"))
#define TESSIK_MODELS_DIR (::tessik::testing::treePath("models"))
#define TESSIK_CONTROLLERS_CASES (::tessik::testing::treePath("testdata/controllers"))
#define TESSIK_SOURCE_DIR (::tessik::testing::treeRoot())
