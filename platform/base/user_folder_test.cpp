/*
 * Checks which source decides the home folder when HOME is set, empty or unset. Each case runs
 * under a guard that changes the process's environment and puts the old value back at the end of
 * the loop body.
 */
#include "platform/base/user_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace platform::base {
namespace {

// Sets HOME (or unsets it, for nullopt) for one scope.
class HomeVariable {
 public:
  explicit HomeVariable(const std::optional<std::string>& value) {
    // Copied into a string, as changing HOME may invalidate the pointer from getenv.
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value) {
      setenv("HOME", value->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~HomeVariable() {
    // No stored value means that HOME was unset before, which is not the same as empty.
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(UserFolder, HomeVariableElseThePasswdEntry) {
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr) << "the test needs a passwd entry for its user";
  // Copied, as a later passwd lookup may overwrite the entry.
  const std::string entry = pw->pw_dir;
  ASSERT_FALSE(entry.empty());
  struct Case {
    const char* what;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"HOME set", "/some/where/else", "/some/where/else"},
      {"HOME empty", "", entry},
      {"HOME unset", std::nullopt, entry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HomeVariable home(c.home);
    EXPECT_EQ(UserHome(), c.expected);
    EXPECT_EQ(UserFolder(), c.expected + "/.config/Tessik");
  }
}

}  // namespace
}  // namespace platform::base
