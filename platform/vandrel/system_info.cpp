/*
 * Builds one flat JSON object describing the host from Linux's proc, sysfs and os-release text
 * files, plus a uname call. File paths are prefixed with root, so another directory tree can be
 * read, but uname still reports the running kernel. A file that is missing or empty leaves its key
 * out instead of failing the call, so readers of the record must expect absent keys.
 */
#include "platform/vandrel/system_info.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform::vandrel {
namespace {

std::string read_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// Strips double quotes as well as blanks, so the os-release value "Name 1" comes back without its
// quotes. Text made only of these characters becomes empty.
std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\"");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\"");
  return text.substr(first, last - first + 1);
}

// "key : value" lines of a /proc file.
std::vector<std::pair<std::string, std::string>> fields(const std::string& path, char separator) {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first separator only: with '=', the line a=b=c gives a and b=c.
    const auto at = line.find(separator);
    if (at == std::string::npos) continue;
    out.emplace_back(trim(line.substr(0, at)), trim(line.substr(at + 1)));
  }
  return out;
}

// Leaving the key absent for an empty value also lets the cpu_name check below try again on a
// later processor entry.
void put(nlohmann::json& record, const char* key, const std::string& value) {
  if (!value.empty()) record[key] = value;
}

}  // namespace

nlohmann::json read_system_info(const std::string& root) {
  nlohmann::json record = nlohmann::json::object();
  int cores = 0;
  for (const auto& [key, value] : fields(root + "/proc/cpuinfo", ':')) {
    // Linux lists one such entry per logical CPU, so hardware threads are counted, not physical
    // cores.
    if (key == "processor") ++cores;
    if (key == "model name" && !record.contains("cpu_name")) put(record, "cpu_name", value);
  }
  if (cores > 0) record["cpu_cores"] = cores;
  for (const auto& [key, value] : fields(root + "/proc/meminfo", ':')) {
    if (key != "MemTotal") continue;
    // atof stops at the unit suffix. For "16303428 kB" the division gives about 15.55, stored as
    // 16; less than half a GiB is stored as 0.
    const double kib = std::atof(value.c_str());
    if (kib > 0) record["ram_gb"] = static_cast<int>(std::lround(kib / (1024.0 * 1024.0)));
  }
  for (const auto& [key, value] : fields(root + "/etc/os-release", '=')) {
    if (key == "PRETTY_NAME") put(record, "system_os_version", value);
  }
  struct utsname names {};
  if (uname(&names) == 0) put(record, "system_arch", names.machine);
  const std::string dmi = root + "/sys/class/dmi/id/";
  put(record, "sys_model", read_line(dmi + "product_name"));
  put(record, "sys_manufacturer", read_line(dmi + "sys_vendor"));
  // The outer trim drops the joining space when either name is missing, and leaves nothing to
  // store when both are.
  put(record, "motherboard", trim(read_line(dmi + "board_vendor") + " " + read_line(dmi + "board_name")));

  // The first interface by name with a real address: not loopback, not all zeros.
  std::vector<std::string> interfaces;
  // With an error code, a directory that can't be opened yields an empty loop rather than an
  // exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/sys/class/net", error))
    interfaces.push_back(entry.path().filename().string());
  // Directory iteration order is unspecified, so sorting keeps the chosen address the same between
  // runs.
  std::sort(interfaces.begin(), interfaces.end());
  for (const auto& name : interfaces) {
    if (name == "lo") continue;
    const std::string address = read_line(root + "/sys/class/net/" + name + "/address");
    if (address.empty() || address == "00:00:00:00:00:00") continue;
    record["system_mac_addr"] = address;
    break;
  }
  // Here the frame memory is the virtual camera: it is always there.
  record["is_vcam_installed"] = true;
  record["is_assistant_running"] = false;
  return record;
}

}  // namespace platform::vandrel
