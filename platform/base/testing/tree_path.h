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

inline const std::string& treeRoot() {
  static const std::string root = [] {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
      if (fs::exists(dir / "CMakePresets.json", ec) && fs::is_directory(dir / "testdata", ec)) {
        return dir.string();
      }
    }
    return fs::current_path(ec).string();
  }();
  return root;
}

inline std::string treePath(const char* relative) { return treeRoot() + "/" + relative; }

}  // namespace tessik::testing

#define TESSIK_TESTDATA_DIR (::tessik::testing::treePath("testdata"))
#define TESSIK_MODELS_DIR (::tessik::testing::treePath("models"))
#define TESSIK_CONTROLLERS_CASES (::tessik::testing::treePath("testdata/controllers"))
#define TESSIK_SOURCE_DIR (::tessik::testing::treeRoot())
