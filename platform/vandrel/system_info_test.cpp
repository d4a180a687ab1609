/*
 * Runs read_system_info against a small file tree built under the temp folder, then against a root
 * that does not exist. The first test checks each fact against the text written for it and
 * searches the log for addresses; the second checks that unreadable facts have no key at all.
 */
#include "platform/vandrel/system_info.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/vandrel/vandrel_testapi.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on file before
  // anything reads it.
  std::ofstream(path) << text;
}

TEST(SystemInfo, ReadsTheHostFactsAndLogsNoAddress) {
  const fs::path root = fs::temp_directory_path() / ("sysinfo-" + std::to_string(::getpid()));
  fs::remove_all(root);
  write(root / "proc/cpuinfo",
        "processor\t: 0\nmodel name\t: Ryzen 5 5600\n\nprocessor\t: 1\nmodel name\t: Ryzen 5 5600\n");
  // 16318712 kB is about 15.56 GiB, so in binary units the expected 16 needs rounding; truncation
  // would give 15.
  write(root / "proc/meminfo", "MemTotal:       16318712 kB\nMemFree:  100 kB\n");
  write(root / "etc/os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  write(root / "sys/class/dmi/id/product_name", "Model X\n");
  write(root / "sys/class/dmi/id/sys_vendor", "Maker Y\n");
  write(root / "sys/class/dmi/id/board_vendor", "Acme\n");
  write(root / "sys/class/dmi/id/board_name", "B550-M\n");
  write(root / "sys/class/net/lo/address", "00:00:00:00:00:00\n");
  write(root / "sys/class/net/dummy0/address", "00:00:00:00:00:00\n");
  // Written before eth0 and just as usable, yet eth0's address is the one expected.
  write(root / "sys/class/net/wlan0/address", "02:11:22:33:44:66\n");
  write(root / "sys/class/net/eth0/address", "02:11:22:33:44:55\n");

  platform::vandrel::testing::reset();
  const nlohmann::json info = platform::vandrel::read_system_info(root.string());
  EXPECT_EQ(info["cpu_name"], "Ryzen 5 5600");
  EXPECT_EQ(info["cpu_cores"], 2);
  EXPECT_EQ(info["ram_gb"], 16);
  EXPECT_EQ(info["system_os_version"], "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(info["sys_model"], "Model X");
  EXPECT_EQ(info["sys_manufacturer"], "Maker Y");
  EXPECT_EQ(info["motherboard"], "Acme B550-M");
  EXPECT_EQ(info["system_mac_addr"], "02:11:22:33:44:55");
  EXPECT_TRUE(info["system_arch"].is_string());
  EXPECT_EQ(info["is_vcam_installed"], true);
  // The searched prefix is common to wlan0 and eth0, so a leak of either address fails.
  for (const auto& line : platform::vandrel::testing::logged())
    EXPECT_EQ(line.message.find("02:11:22"), std::string::npos) << line.message;
  fs::remove_all(root);
}

TEST(SystemInfo, MissingFilesLeaveTheirFactsOut) {
  const nlohmann::json info = platform::vandrel::read_system_info("/nonexistent-root");
  // On a const json, operator[] with an absent key is undefined, hence contains().
  EXPECT_FALSE(info.contains("cpu_name"));
  EXPECT_FALSE(info.contains("system_mac_addr"));
  EXPECT_FALSE(info.contains("motherboard"));
  EXPECT_EQ(info["is_vcam_installed"], true);
}

}  // namespace
