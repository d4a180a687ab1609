// For tests of whole programs: the events a process published, read back from
// the services library's log file (its line format: vandrel_testapi.h).
// Header only; reads the file, links nothing.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform::vandrel::testing {

struct LoggedEvent {
  std::string source, topic, event, data;
};

struct EventLog {
  std::vector<LoggedEvent> events;  // oldest first
  std::vector<std::string> malformed;  // lines of that process's events that do not parse
};

// The event lines of process `pid` in the log file at `path`. A last line
// without its line break is still being written and is left out.
inline EventLog read_event_log(const std::string& path, long pid) {
  std::ifstream in(path);
  const std::string mark = " EVENT pid=" + std::to_string(pid) + " ";
  EventLog log;
  for (std::string line; std::getline(in, line);) {
    if (in.eof()) break;
    const size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    // source=S topic=T event=E data=D
    std::istringstream fields(line.substr(at + mark.size()));
    std::string source, topic, event, data;
    fields >> source >> topic >> event;
    std::getline(fields, data);
    if (source.rfind("source=", 0) != 0 || topic.rfind("topic=", 0) != 0 || event.rfind("event=", 0) != 0 ||
        data.rfind(" data=", 0) != 0) {
      log.malformed.push_back(line);
      continue;
    }
    log.events.push_back({source.substr(7), topic.substr(6), event.substr(6), data.substr(6)});
  }
  return log;
}

}  // namespace platform::vandrel::testing
