// Typed bus clients: pubsub::Event stands for one named event carrying a T,
// pubsub::Rpc for one RPC method over a request and a response type. Both run
// over the abstract bus access pubsub::Interface, so the same client code works
// in the backend and in the user interface. Over them sit the clients of
// colour correction (ColorCorrectionClient and its serving side), of the UVC
// controls and of the chip's AWB gains; the lighting client has its own header.
//
// Every subscribe returns a bus::Subscription that ends it (bus/subscription.h);
// an Event keeps the handle of its one registration with the interface, so a
// client may go while its interface still delivers. assign has no handle: an
// Rpc must outlive the requests of its interface. Failures are written as
// error lines under the tag "PubSub".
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
#include "bus/subscription.h"

namespace pubsub {

using Json = nlohmann::json;
using JsonPromise = promise::Promise<Json, Json>;

// The four bus operations. No virtual destructor: implementations are made
// shared through their own type.
class Interface {
 public:
  using EventHandler = std::function<void(const Json&)>;
  using RequestHandler = std::function<void(const std::shared_ptr<JsonPromise>&, const Json&)>;

  // An empty handler subscribes nothing (an empty handle).
  virtual bus::Subscription subscribe(const std::string& topic, const std::string& event,
                                      EventHandler handler) = 0;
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

  // The first handler registers one JSON handler with the interface, which
  // stays while this client lives; every handler then sees each payload, in
  // subscription order, until its handle goes.
  bus::Subscription subscribe(Handler handler) {
    if (!handler) return {};
    if (!registration_) {
      registration_ = bus_->subscribe(topic_, event_, [this](const Json& data) { deliver(data); });
    }
    return handlers_.add(kAll, std::move(handler));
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
    handlers_.each(kAll, [&value](const Handler& handler) {
      handler(*value);
      return true;
    });
  }

  static constexpr int kAll = 0;  // the one key of the handler table
  Logger logger_{"PubSub"};
  std::shared_ptr<Interface> bus_;
  const std::string topic_;
  const std::string event_;
  bus::HandlerTable<void(const T&), int> handlers_;
  // Last, so that it goes first: no delivery runs once the rest goes.
  bus::Subscription registration_;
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

// Merges record into cache: members present in record overwrite (a
// record-valued member whole), absent ones keep the cached value. Runs through
// the schemas (dump, then parse) and touches cache only when both succeed; a
// failure is written under the tag "UNSAFE" and the cache stays as it was.
template <typename T>
void merge_record(T& cache, const T& record) {
  absl::StatusOr<Json> dumped = schema::json::dump(record);
  absl::Status status = dumped.status();
  if (status.ok()) {
    T merged = cache;
    status = schema::json::parse(merged, *dumped);
    if (status.ok()) cache = std::move(merged);
  }
  if (!status.ok()) log_error("UNSAFE", "unhandled error status: %s!", status.ToString().c_str());
}

// The colour-correction surface: events "options", "status" and "card" of the
// topic "color_correction" and the methods "color_correction.set_options",
// ".start" and ".stop". The caches hold the merged last known options and
// status as received (a received "enabled" included; a client never computes
// it); received cards are not merged. Handlers, the merges among them, run on
// the interface's delivering thread and every later handler of options or
// status sees the merged cache. Holds no lock: an owner that reads the caches
// on another thread serialises that itself. Not copyable, since the merges
// refer to this object.
struct ColorCorrectionClient {
  explicit ColorCorrectionClient(const std::shared_ptr<Interface>& bus);
  ColorCorrectionClient(const ColorCorrectionClient&) = delete;
  ColorCorrectionClient& operator=(const ColorCorrectionClient&) = delete;

  std::shared_ptr<Event<schema::ColorCorrectionOptions>> options;
  std::shared_ptr<Event<schema::ColorCorrectionStatus>> status;
  std::shared_ptr<Event<schema::ColorCorrectionCard>> card;
  std::shared_ptr<Rpc<schema::ColorCorrectionOptions, bool>> set_options;
  std::shared_ptr<Rpc<bool, bool>> start;
  std::shared_ptr<Rpc<bool, bool>> stop;

  schema::ColorCorrectionOptions cached_options;
  schema::ColorCorrectionStatus cached_status;
  schema::ColorCorrectionCard cached_card;

 private:
  bus::Subscriptions merges_;  // last: the merges stop before the caches go
};

// The serving side, held by the colour-correction node: each publish merges
// into its own cache first, and "enabled" is computed here only (true while a
// run is started or the debug or card_scan option is on), in events of its own.
struct ColorCorrectionService : ColorCorrectionClient {
  explicit ColorCorrectionService(const std::shared_ptr<Interface>& bus) : ColorCorrectionClient(bus) {}

  // Publishes the options; then "enabled" when they carry debug or card_scan.
  void publish_options(const schema::ColorCorrectionOptions& record);
  // Publishes the status less any "enabled" given; then "enabled" when it carries started.
  void publish_status(const schema::ColorCorrectionStatus& record);
  void publish_card(const schema::ColorCorrectionCard& record);
  // Computes enabled from the caches, stores it and publishes {"enabled": v}.
  void update_enabled();
};

// The UVC controls: "uvc_info" (the ranges the camera has) and "uvc_set"
// (values someone wants set) of the topic "uvc", with merged caches of both.
// cached_uvc follows the bus: a publish_set reaches it only when the event
// comes back through the interface. Threads as for ColorCorrectionClient;
// publish_set may be called from any thread the interface's publish allows.
struct UvcPubsub {
  explicit UvcPubsub(const std::shared_ptr<Interface>& bus);
  UvcPubsub(const UvcPubsub&) = delete;
  UvcPubsub& operator=(const UvcPubsub&) = delete;

  // Handlers run after the cache merge, in order of subscription.
  bus::Subscription subscribe_info(Event<schema::UvcInfo>::Handler handler) {
    return uvc_info->subscribe(std::move(handler));
  }
  bus::Subscription subscribe_set(Event<schema::Uvc>::Handler handler) {
    return uvc_set->subscribe(std::move(handler));
  }
  // keys empty: the whole record; otherwise only those keys (null when it has none of them).
  void publish_set(const schema::Uvc& record, const std::vector<std::string>& keys = {}) {
    uvc_set->publish(record, keys);
  }

  std::shared_ptr<Event<schema::UvcInfo>> uvc_info;
  std::shared_ptr<Event<schema::Uvc>> uvc_set;
  schema::UvcInfo cached_info;
  schema::Uvc cached_uvc;

 private:
  bus::Subscriptions merges_;  // last: the merges stop before the caches go
};

// The camera chip's white-balance gains: "awb_gain_info" (their range) and
// "awb_gain" (gain values) of the topic "sonix". Keeps no cache.
struct AwbGainPubsub {
  explicit AwbGainPubsub(const std::shared_ptr<Interface>& bus);

  bus::Subscription subscribe_info(Event<schema::UvcInfoParameter>::Handler handler) {
    return awb_gain_info->subscribe(std::move(handler));
  }
  bus::Subscription subscribe_gain(Event<schema::AwbGain>::Handler handler) {
    return awb_gain->subscribe(std::move(handler));
  }
  void publish_gain(const schema::AwbGain& record) { awb_gain->publish(record); }

  std::shared_ptr<Event<schema::UvcInfoParameter>> awb_gain_info;
  std::shared_ptr<Event<schema::AwbGain>> awb_gain;
};

}  // namespace pubsub
