// Typed bus clients: pubsub::Event stands for one named event carrying a T,
// pubsub::Rpc for one RPC method over a request and a response type. Both run
// over the abstract bus access pubsub::Interface, so the same client code works
// in the backend and in the user interface.
//
// Clients take no locks: subscribe and assign before deliveries start or on the
// delivering thread. A registration refers to its client without owning it, so
// a client must outlive the deliveries of its interface. Failures are written
// as error lines under the tag "PubSub".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/log/logger.h"
#include "bus/promise.h"
#include "bus/schema.h"
#include "bus/schema_records.h"

namespace pubsub {

using Json = nlohmann::json;
using JsonPromise = promise::Promise<Json, Json>;

// The four bus operations. No virtual destructor: implementations are made
// shared through their own type.
class Interface {
 public:
  using EventHandler = std::function<void(const Json&)>;
  using RequestHandler = std::function<void(const std::shared_ptr<JsonPromise>&, const Json&)>;

  virtual void subscribe(const std::string& topic, const std::string& event, EventHandler handler) = 0;
  virtual void publish(const std::string& topic, const std::string& event, const Json& data) = 0;
  virtual void assign(const std::string& method, RequestHandler handler) = 0;
  virtual void call(const std::string& method, const std::shared_ptr<JsonPromise>& promise,
                    const Json& params) = 0;

 protected:
  ~Interface() = default;
};

// The object with only the listed keys the value has; null when it has none;
// a value that is not an object is returned unchanged.
Json select_keys(const Json& value, const std::vector<std::string>& keys);

// The run-time name of a type, readable where the platform allows.
std::string type_name(const std::type_info& type);

// "failed to parse JSON of `T` ! INVALID_ARGUMENT: msg." and its dump twin.
std::string parse_message(const std::type_info& type, const absl::Status& status);
std::string dump_message(const std::type_info& type, const absl::Status& status);

template <typename T>
class Event {
 public:
  using Handler = std::function<void(const T&)>;

  Event(std::shared_ptr<Interface> bus, std::string topic, std::string event)
      : bus_(std::move(bus)), topic_(std::move(topic)), event_(std::move(event)) {}

  // The first handler registers one JSON handler with the interface; every
  // handler then sees each payload, in subscription order.
  void subscribe(Handler handler) {
    if (!handler) return;
    if (handlers_.empty()) {
      bus_->subscribe(topic_, event_, [this](const Json& data) { deliver(data); });
    }
    handlers_.push_back(std::move(handler));
  }

  // keys empty: the whole dumped value; otherwise only those keys.
  void publish(const T& value, const std::vector<std::string>& keys = {}) {
    absl::StatusOr<Json> dumped = schema::json::dump(value);
    if (!dumped.ok()) {
      logger_.error("failed to dump JSON of `%s`! %s.", type_name(typeid(T)).c_str(),
                    dumped.status().ToString().c_str());
      return;
    }
    bus_->publish(topic_, event_, keys.empty() ? *dumped : select_keys(*dumped, keys));
  }

  const std::string& topic() const { return topic_; }
  const std::string& event() const { return event_; }

 private:
  void deliver(const Json& data) {
    absl::StatusOr<T> value = schema::json::parse<T>(data);
    if (!value.ok()) {
      logger_.error("failed to parse JSON of `%s`! %s.", type_name(typeid(T)).c_str(),
                    value.status().ToString().c_str());
      return;
    }
    for (const Handler& handler : handlers_) handler(*value);
  }

  Logger logger_{"PubSub"};
  std::shared_ptr<Interface> bus_;
  const std::string topic_;
  const std::string event_;
  std::vector<Handler> handlers_;
};

// One RPC method. Every settlement of a typed promise settles the JSON
// promise beneath it once, and runs each completion callback exactly once.
template <typename Req, typename Resp>
class Rpc {
 public:
  using Promise = promise::Promise<Resp, Json>;
  using Handler = std::function<void(const std::shared_ptr<Promise>&, const Req&)>;

  Rpc(std::shared_ptr<Interface> bus, std::string method)
      : bus_(std::move(bus)), method_(std::move(method)) {}

  // The one handler of this method; the first assignment registers it.
  void assign(Handler handler) {
    if (!handler) return;
    if (!handler_) {
      bus_->assign(method_, [this](const std::shared_ptr<JsonPromise>& p, const Json& params) {
        serve(p, params);
      });
    }
    handler_ = std::move(handler);
  }

  // The reject and completion callbacks of q are taken now: set them before
  // calling. Its resolve callback is read when the answer arrives.
  void call(const std::shared_ptr<Promise>& q, const Req& request) {
    absl::StatusOr<Json> params = schema::json::dump(request);
    if (!params.ok()) {
      std::string message = dump_message(typeid(Req), params.status());
      logger_.error("%s", message.c_str());
      q->reject(Json(message));
      return;
    }
    auto p = std::make_shared<JsonPromise>();
    // The answer may come after this client is gone: the callback holds nothing of it.
    p->resolve_callback = [q](const Json& result) {
      absl::StatusOr<Resp> value = schema::json::parse<Resp>(result);
      if (!value.ok()) {
        std::string message = parse_message(typeid(Resp), value.status());
        log_error("PubSub", "%s", message.c_str());
        q->reject(Json(message));
        return;
      }
      q->resolve(*value);
    };
    // A rejection from the far side runs the copies taken now, then their completion.
    p->reject_callback = [reject = q->reject_callback, done = q->completion_callback](const Json& error) {
      if (reject) reject(error);
      if (done) done();
    };
    bus_->call(method_, p, *params);
  }

  const std::string& method() const { return method_; }

 private:
  void serve(const std::shared_ptr<JsonPromise>& p, const Json& params) {
    absl::StatusOr<Req> request = schema::json::parse<Req>(params);
    if (!request.ok()) {
      std::string message = parse_message(typeid(Req), request.status());
      logger_.error("%s", message.c_str());
      p->reject(Json(message));
      return;
    }
    auto q = std::make_shared<Promise>();
    // A handler may keep q and settle it after this client is gone.
    q->resolve_callback = [p](const Resp& value) {
      absl::StatusOr<Json> dumped = schema::json::dump(value);
      if (!dumped.ok()) {
        std::string message = dump_message(typeid(Resp), dumped.status());
        log_error("PubSub", "%s", message.c_str());
        p->reject(Json(message));
        return;
      }
      p->resolve(*dumped);
    };
    // An error given to q reaches the requester unchanged, with its completion once.
    q->reject_callback = [reject = p->reject_callback, done = p->completion_callback](const Json& error) {
      if (reject) reject(error);
      if (done) done();
    };
    handler_(q, *request);
  }

  Logger logger_{"PubSub"};
  std::shared_ptr<Interface> bus_;
  const std::string method_;
  Handler handler_;
};

// The colour-correction client: its events on topic "color_correction" and its methods.
struct ColorCorrectionClient {
  explicit ColorCorrectionClient(const std::shared_ptr<Interface>& bus);

  std::shared_ptr<Event<schema::ColorCorrectionOptions>> options;
  std::shared_ptr<Event<schema::ColorCorrectionStatus>> status;
  std::shared_ptr<Event<std::vector<math::Color<unsigned char>>>> card;
  std::shared_ptr<Rpc<schema::ColorCorrectionOptions, bool>> set_options;
  std::shared_ptr<Rpc<bool, bool>> start;
  std::shared_ptr<Rpc<bool, bool>> stop;
};

}  // namespace pubsub
