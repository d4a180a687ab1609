// What a test reads of the stand-in as the program would: the queued requests
// and events, each freed after copying; and the files it writes.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/vandrel/vandrel_testapi.h"

namespace platform::vandrel::testing {

struct Polled {
  uint64_t id = 0;
  std::string method, params;
};

// An empty method when nothing is queued.
inline Polled poll_request() {
  Polled out;
  char *method = nullptr, *params = nullptr, *result = nullptr, *error = nullptr;
  if (vandrel_poll_rpc(&out.id, &method, &params, &result, &error) == 0) return out;
  out.method = method;
  out.params = params ? params : "";
  for (char* text : {method, params, result, error}) vandrel_free(text);
  return out;
}

// Every request queued now, oldest first.
inline std::vector<Polled> poll_requests() {
  std::vector<Polled> out;
  for (Polled p = poll_request(); !p.method.empty(); p = poll_request()) out.push_back(p);
  return out;
}

// Each request as "method params".
inline std::vector<std::string> request_texts(const std::vector<Polled>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.method + " " + r.params);
  return out;
}

// "topic|event|data", or "" when nothing is queued.
inline std::string poll_event_text() {
  char *topic = nullptr, *event = nullptr, *data = nullptr;
  if (vandrel_poll_event(&topic, &event, &data) == 0) return "";
  std::string out = std::string(topic) + "|" + event + "|" + data;
  vandrel_free(topic);
  vandrel_free(event);
  vandrel_free(data);
  return out;
}

// Every event queued now, as "topic|event|data", oldest first.
inline std::vector<std::string> poll_event_texts() {
  std::vector<std::string> out;
  for (std::string e = poll_event_text(); !e.empty(); e = poll_event_text()) out.push_back(e);
  return out;
}

// Every event queued now, as "topic.event data", oldest first.
inline std::vector<std::string> poll_event_lines() {
  std::vector<std::string> out;
  for (const std::string& e : poll_event_texts()) {
    const auto bar = e.find('|'), second = e.find('|', bar + 1);
    out.push_back(e.substr(0, bar) + "." + e.substr(bar + 1, second - bar - 1) + " " +
                  e.substr(second + 1));
  }
  return out;
}

// The whole of a file; empty when it cannot be read.
inline std::string read_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace platform::vandrel::testing
