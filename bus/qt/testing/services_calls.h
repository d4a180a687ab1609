// Test support for Qt-side tests that drive the program through the
// services-library stand-in: turning the application's loop until something
// holds, and one request through the stand-in with its answer. On the GUI
// thread; the requests' ids start far above the ids the stand-in's own relays use.
#pragma once

#include <QCoreApplication>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/vandrel/vandrel_testapi.h"

namespace Tessik::Pubsub::testing {

inline constexpr std::chrono::milliseconds kTurnLimit = std::chrono::seconds(20);

// Turns the application's loop until `done` holds or `limit` passes; whether it held.
template <class Predicate>
bool TurnUntil(Predicate done, std::chrono::milliseconds limit = kTurnLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The program's answer to request `id`, once it has sent one.
inline std::optional<platform::vandrel::testing::Rpc> Answer(uint64_t id) {
  for (const auto& m : platform::vandrel::testing::sent())
    if (m.id == id && m.method.empty()) return m;
  return std::nullopt;
}

// One request through the services library; its answer as {"result"} or
// {"error"}, {"timeout": method} when none came within `limit`.
inline nlohmann::json Call(const std::string& method, const nlohmann::json& params,
                           std::chrono::milliseconds limit = kTurnLimit) {
  static uint64_t next_id = uint64_t{1} << 30;
  const uint64_t id = next_id++;
  platform::vandrel::testing::inject_rpc({id, method, params.dump(), "", ""});
  if (!TurnUntil([&] { return Answer(id).has_value(); }, limit)) return {{"timeout", method}};
  const platform::vandrel::testing::Rpc answer = *Answer(id);
  const nlohmann::json error = nlohmann::json::parse(answer.error, nullptr, false);
  if (!error.is_null()) return {{"error", error}};
  return {{"result", nlohmann::json::parse(answer.result, nullptr, false)}};
}

}  // namespace Tessik::Pubsub::testing
