// What travels between the program and the services library, as the
// stand-in keeps it: one event, one RPC message, one log line. Both the
// stand-in's services and its test API (vandrel_testapi.h) speak these.
#pragma once
#include <cstdint>
#include <string>

namespace platform::vandrel {

struct Event {
  std::string source, topic, event, data;
  bool operator==(const Event&) const = default;
};

// One RPC message in either direction; an empty method marks a response.
struct Rpc {
  uint64_t id = 0;
  std::string method, params, result, error;
  bool operator==(const Rpc&) const = default;
};

struct LogLine {
  int32_t level = 0;
  std::string tag, message;
};

}  // namespace platform::vandrel
