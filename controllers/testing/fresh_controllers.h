// Test support: fresh controllers for every case on a fresh service of the
// scripted bus. An engine takes the newest controller of a class when a
// document first reads its singleton, so a case runs the same alone as in the
// whole class. The controllers are the test's own members, named in the same
// order in every call.
#pragma once

#include <QPointer>
#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "controllers/testing/scripted_bus.h"

namespace Tessik::Controls::testing {

namespace detail {

template <class Controller>
std::unique_ptr<Controller> makeController() {
  if constexpr (std::is_constructible_v<Controller, QObject*>) {
    return std::make_unique<Controller>(nullptr);
  } else {
    return std::make_unique<Controller>();
  }
}

template <class Tuple, std::size_t... I>
void resetLastFirst(Tuple& controllers, std::index_sequence<I...>) {
  (std::get<sizeof...(I) - 1 - I>(controllers).reset(), ...);
}

}  // namespace detail

// Unwired controllers, made in order, on a fresh service; the bus watches each.
template <class... Controllers>
void renewControllers(ScriptedBus& bus, std::unique_ptr<Controllers>&... controllers) {
  bus.renewService();
  ((controllers = detail::makeController<Controllers>()), ...);
  (bus.watch(controllers.get()), ...);
}

// Each controller, in order, on the bus's service.
template <class... Controllers>
void wireControllers(ScriptedBus& bus, std::unique_ptr<Controllers>&... controllers) {
  const QPointer<Tessik::Pubsub::Service> service(bus.service());
  (controllers->initPubsub(service), ...);
}

// The service goes first, as no handler of it may outlive the controllers;
// then the controllers, the last made first.
template <class... Controllers>
void dropControllers(ScriptedBus& bus, std::unique_ptr<Controllers>&... controllers) {
  bus.dropService();
  std::tuple<std::unique_ptr<Controllers>&...> all(controllers...);
  detail::resetLastFirst(all, std::index_sequence_for<Controllers...>());
}

}  // namespace Tessik::Controls::testing
