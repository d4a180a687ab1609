/*
 * Carries events and RPC messages as JSON text between the event bus and the services library.
 * Outgoing events come from the endpoint's queue through dispatch to the hook, which hands them to
 * the library; incoming ones are polled and published to Event::Center. One loop drives this: each
 * turn polls the RPC side, then dispatches one queued event or, with none waiting, idles and
 * ticks. Text received from the library is owned by a small struct that frees it, and text that
 * does not parse is dropped or turned into an error instead of stopping the loop.
 */
#include "bus/svclink.h"

#include <exception>
#include <string>
#include <utility>

#include "bus/helpers.h"
#include "platform/base/outside_json.h"
#include "platform/log/logger.h"
#include "platform/vandrel/vandrel.h"

namespace svclink {

namespace {

const char kSubscriberTag[] = "Subscriber";
const char kRpcTag[] = "RPC";

// Texts handed out by the services library, given back in member order.
struct Texts {
  // Null until a poll fills them in; the destructor skips null, so a poll that yields nothing
  // leaves nothing to free.
  char* topic = nullptr;
  char* event = nullptr;
  char* data = nullptr;
  ~Texts() {
    for (char* text : {topic, event, data})
      if (text) vandrel_free(text);
  }
};

struct RpcTexts {
  char* method = nullptr;
  char* params = nullptr;
  char* result = nullptr;
  char* error = nullptr;
  ~RpcTexts() {
    for (char* text : {method, params, result, error})
      if (text) vandrel_free(text);
  }
};

// A null pointer must reach neither a std::string constructor nor a %s format.
const char* or_empty(const char* text) { return text ? text : ""; }

// Every text from the services library is parsed here, nesting limited.
absl::StatusOr<nlohmann::json> parse(const char* text) { return platform::base::ParseOutsideJson(or_empty(text)); }

// The answer to a peer whose text was refused: `what` for text that is not
// JSON, as it always was; for JSON nested too deep, `what` and why.
std::string refusal(const char* what, const absl::Status& status) {
  // Only the too-deep case adds the reason: "rpc: invalid params" with the message "m" becomes
  // "rpc: invalid params: m".
  if (status.code() != absl::StatusCode::kOutOfRange) return what;
  return std::string(what) + ": " + std::string(status.message());
}

// Compact JSON for the transport. A result such as a device name that is not
// valid UTF-8 still gets answered, with replacement characters.
std::string rpc_text(const nlohmann::json& value, uint64_t id) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    log_warn(kRpcTag, "id:%llu carries text that is not valid UTF-8; invalid bytes are replaced",
             static_cast<unsigned long long>(id));
    // The first three arguments repeat the defaults of dump(): no indentation, and non-ASCII left
    // unescaped. Only the error handler differs, since the default one throws on invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

// Publishes every event the services library holds, with the source "svclink".
void drain_events() {
  for (;;) {
    // Declared inside the loop, so each turn frees its own texts, also on continue and return,
    // before the next poll gets fresh pointers.
    Texts texts;
    if (vandrel_poll_event(&texts.topic, &texts.event, &texts.data) == 0) return;
    absl::StatusOr<nlohmann::json> data = parse(texts.data);
    if (!data.ok()) {
      log_error(kSubscriberTag, "dropped an event from svclink whose data is %s. Topic %s, Event %s",
                data.status().code() == absl::StatusCode::kOutOfRange ? "nested too deep" : "not JSON",
                or_empty(texts.topic), or_empty(texts.event));
      // One unreadable event must not hold back those behind it.
      continue;
    }
    Event::Center::instance()->publish(std::make_shared<const Event::Event>(
        Event::Event{"svclink", or_empty(texts.topic), or_empty(texts.event), *std::move(data)}));
  }
}

}  // namespace

Subscriber::Subscriber(std::shared_ptr<Event::Endpoint> endpoint) : Event::Subscriber(std::move(endpoint)) {
  // The hook runs before the handlers, so an event is forwarded even when a handler later fails.
  hook = [this](const Event::EventPtr& event) { return forward(event); };
  vandrel_start();
  // Publishes what the library holds right after its start, without waiting for run().
  drain();
}

Subscriber::~Subscriber() { log_info("backend", "svclink subscriber is destroyed"); }

// Returns true even when sending fails, because false from the hook would keep the event from the
// local handlers.
bool Subscriber::forward(const Event::EventPtr& event) {
  try {
    std::string text;
    try {
      // Throws when a string in the data is not valid UTF-8; the event then still goes out, with
      // null as its data.
      text = event->data.dump();
    } catch (...) {
      log_error(kSubscriberTag, "Failed to dump event data. Access violation.");
      log_error(kSubscriberTag, "Failed to dump event data. Using null as failsave.");
      text = "null";
    }
    vandrel_publish(event->source.c_str(), event->topic.c_str(), event->event.c_str(), text.c_str());
  } catch (const std::exception& e) {
    log_error(kSubscriberTag, "Failed to send event to svclink: %s. Source: %s, Topic %s, Event %s", e.what(),
              event->source.c_str(), event->topic.c_str(), event->event.c_str());
  }
  // Publishes what the library holds by now; the next tick may be far off, as run() ticks only
  // when the queue is empty.
  drain();
  return true;
}

void Subscriber::drain() { drain_events(); }

void tick() {
  vandrel_publish("", "master", "run", "null");
  drain_events();
}

void Subscriber::run(std::shared_ptr<RPC> rpc, platform::base::Clock& clock) {
  auto last_tick = clock.Now();
  tick();
  // The quit_app handler clears running during dispatch on this same thread, so the loop ends
  // after that turn.
  while (running) {
    // Nothing that goes wrong in one turn may end the loop.
    try {
      if (rpc) rpc->poll();
      Event::EventPtr event;
      // One event per turn, so RPC messages are polled between events even when the queue is long.
      // A missing endpoint or queue counts as empty.
      if (endpoint && endpoint->queue() && endpoint->queue()->pop(event)) {
        if (!dispatch(event)) report_failed(event);
      } else {
        // Sleeps a whole interval unless more than one has passed since the last tick. If the
        // interval were 10 ms and the last tick at 0, a turn at 4 would sleep and tick at 14,
        // while a turn at 25 would tick at once.
        if (clock.Now() <= last_tick + kIdleInterval) clock.SleepFor(kIdleInterval);
        // Set before tick(), so a tick that throws is followed by a sleep and not by an immediate
        // retry.
        last_tick = clock.Now();
        tick();
      }
    } catch (const std::exception& e) {
      log_error("backend", "backend loop turn failed: %s", e.what());
    } catch (...) {
      log_error("backend", "backend loop turn failed with a non-standard exception");
    }
  }
}

void start_run_thread(Subscriber& subscriber, std::thread& thread, std::shared_ptr<RPC> rpc) {
  // The subscriber is captured by reference and must outlive the thread, while rpc is moved in;
  // mutable lets the lambda move it on to run(). The thread object passed in must not be joinable,
  // or the assignment terminates the process.
  thread = std::thread([&subscriber, rpc = std::move(rpc)]() mutable {
    set_thread_name("svclink-run");
    // run() catches what its turns throw, but not what its first tick throws. An exception leaving
    // a thread function would end the process.
    try {
      subscriber.run(std::move(rpc));
    } catch (const std::exception& e) {
      log_error("backend", "backend loop ended by an exception: %s", e.what());
    } catch (...) {
      log_error("backend", "backend loop ended by a non-standard exception");
    }
  });
}

RPC::RPC(std::shared_ptr<rpc::Handler> handler) : RPCPoll(std::move(handler)) {}

void RPC::send(const rpc::MessagePtr& message) {
  const auto id = static_cast<unsigned long long>(message->id);
  // A method name marks a request and an empty one a response; the fields that do not apply go out
  // as the text null. receive() tells the two apart by the same test.
  if (!message->method.empty()) {
    const std::string params = rpc_text(message->params, message->id);
    log_debug(kRpcTag, "id:%llu method:%s params:%s", id, message->method.c_str(), params.c_str());
    vandrel_send_rpc(message->id, message->method.c_str(), params.c_str(), "null", "null");
  } else {
    const std::string result = rpc_text(message->result, message->id);
    const std::string error = rpc_text(message->error, message->id);
    log_debug(kRpcTag, "id:%llu result:%s error:%s", id, result.c_str(), error.c_str());
    vandrel_send_rpc(message->id, "", "null", result.c_str(), error.c_str());
  }
}

bool RPC::receive(rpc::MessagePtr& message) {
  // A refused request is answered here and the next message is tried, so false means that the
  // library has no more messages, not that one was bad.
  for (;;) {
    uint64_t id = 0;
    RpcTexts t;
    if (vandrel_poll_rpc(&id, &t.method, &t.params, &t.result, &t.error) == 0) return false;
    auto m = std::make_shared<rpc::Message>();
    m->id = id;
    m->method = or_empty(t.method);
    const auto id_ll = static_cast<unsigned long long>(id);
    if (!m->method.empty()) {
      log_debug(kRpcTag, "id:%llu method:%s params:%s", id_ll, m->method.c_str(), or_empty(t.params));
      absl::StatusOr<nlohmann::json> params = parse(t.params);
      if (!params.ok()) {
        log_error(kRpcTag, "id:%llu method:%s: params refused (%s); rejected", id_ll, m->method.c_str(),
                  std::string(params.status().message()).c_str());
        // The same id with an empty method makes this a response, so the peer gets an error for
        // its call although the handler does not see the request.
        send(std::make_shared<rpc::Message>(
            rpc::Message{id, "", nullptr, nullptr, refusal("rpc: invalid params", params.status())}));
        continue;
      }
      m->params = *std::move(params);
    } else {
      log_debug(kRpcTag, "id:%llu result:%s error:%s", id_ll, or_empty(t.result), or_empty(t.error));
      absl::StatusOr<nlohmann::json> error = parse(t.error);
      absl::StatusOr<nlohmann::json> result = parse(t.result);
      // When both texts are refused, the status of the error text is the one reported.
      const absl::Status refused = !error.ok() ? error.status() : result.status();
      if (!refused.ok()) {
        log_error(kRpcTag, "id:%llu: response refused (%s); the call fails", id_ll,
                  std::string(refused.message()).c_str());
        // A refused response is still handed on under its id, with an error in place of the
        // result, so that the call it answers fails and is not left open.
        m->result = nullptr;
        m->error = refusal("rpc: invalid response", refused);
      } else {
        m->error = *std::move(error);
        m->result = *std::move(result);
      }
    }
    message = std::move(m);
    return true;
  }
}

}  // namespace svclink
