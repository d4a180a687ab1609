/*
 * Carries JSON calls in both directions over send() and receive(). An outgoing call() files its
 * promise under a new id and sends the request. poll() drains the waiting messages: one with a
 * method is a request for the handler, one without is the response to a pending call. The pending
 * table is used without a lock, so call() and poll() belong on one thread.
 */
#include "bus/rpc.h"

#include <atomic>
#include <exception>
#include <utility>

#include "platform/log/logger.h"

namespace rpc {

namespace {
const char kTag[] = "RPC";

// Leaves the method empty, which is how poll() on the other side tells a response from a request.
MessagePtr make_response(uint64_t id, Json result, Json error) {
  auto response = std::make_shared<Message>();
  response->id = id;
  response->result = std::move(result);
  response->error = std::move(error);
  return response;
}
}  // namespace

Handler::~Handler() = default;
LookupHandler::~LookupHandler() = default;

void LookupHandler::assign(const std::string& method, MethodHandler handler) {
  table_[method] = std::move(handler);
}

void LookupHandler::handle(const PromisePtr& promise, const std::string& method, const Json& params) {
  auto it = table_.find(method);
  // A method assigned an empty handler counts as unknown too, so the caller still gets an answer.
  if (it == table_.end() || !it->second) {
    promise->reject(Json("rpc: unknown method: " + method));
    return;
  }
  it->second(promise, method, params);
}

RPC::RPC(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}
RPC::~RPC() = default;

RPCPoll::RPCPoll(std::shared_ptr<Handler> handler) : RPC(std::move(handler)) {}
RPCPoll::~RPCPoll() = default;

void RPCPoll::call(const std::string& method, const Json& params, PromisePtr promise) {
  const uint64_t id = next_id_++;
  // Filed before the request goes out, so the entry is there whenever the response is read.
  pending_[id] = std::move(promise);
  auto request = std::make_shared<Message>();
  request->id = id;
  request->method = method;
  request->params = params;
  send(request);
}

void RPCPoll::poll() {
  for (;;) {
    MessagePtr message;
    try {
      if (!receive(message)) return;
    } catch (const std::exception& e) {
      // A transport that cannot produce a message now is tried again next turn.
      log_error(kTag, "failed to receive an RPC message: %s", e.what());
      return;
    }
    // A receive() that succeeds without a message doesn't end the turn; the next one is tried at
    // once.
    if (!message) continue;
    if (!message->method.empty())
      serve_request(message);
    else
      settle_response(*message);
  }
}

void RPCPoll::serve_request(const MessagePtr& request) {
  auto promise = std::make_shared<JsonPromise>();
  auto settled = std::make_shared<std::atomic<bool>>(false);
  // A handler may keep the promise and answer later, and that must not keep the endpoint alive.
  // The endpoint has to be owned by a shared_ptr, or lock() would fail and every answer be
  // dropped.
  std::weak_ptr<RPCPoll> self = weak_from_this();
  auto answer = [self, request, settled](Json result, Json error) {
    // Set before sending, so if send() throws inside the handler, the catch blocks below don't
    // answer a second time.
    settled->store(true);
    auto endpoint = self.lock();
    if (!endpoint) {
      log_warn(kTag, "id:%llu method:%s answered after its endpoint was closed; dropped",
               static_cast<unsigned long long>(request->id), request->method.c_str());
      return;
    }
    endpoint->send(make_response(request->id, std::move(result), std::move(error)));
  };
  promise->resolve_callback = [answer](const Json& value) { answer(value, nullptr); };
  promise->reject_callback = [answer](const Json& error) { answer(nullptr, error); };

  try {
    handler_->handle(promise, request->method, request->params);
  } catch (const std::exception& e) {
    log_error(kTag, "handler of %s threw: %s", request->method.c_str(), e.what());
    // Rejects only if the handler threw before answering; otherwise the caller would get two
    // responses for one id.
    if (!settled->load()) promise->reject(Json(std::string("rpc: handler failed: ") + e.what()));
  } catch (...) {
    log_error(kTag, "handler of %s threw a non-standard exception", request->method.c_str());
    if (!settled->load()) promise->reject(Json("rpc: handler failed"));
  }
}

void RPCPoll::settle_response(const Message& response) {
  auto it = pending_.find(response.id);
  // An unknown id, or a second response to the same call, is ignored.
  if (it == pending_.end()) return;
  PromisePtr promise = std::move(it->second);
  // The entry goes before the callback runs, since the callback may itself use call() and change
  // the table.
  pending_.erase(it);
  try {
    // The error alone decides: a response with both members null resolves with a null result.
    if (!response.error.is_null())
      promise->reject(response.error);
    else
      promise->resolve(response.result);
  } catch (const std::exception& e) {
    // Stops a throwing callback here, so that poll() goes on to the next message.
    log_error(kTag, "callback of call id:%llu threw: %s", static_cast<unsigned long long>(response.id), e.what());
  } catch (...) {
    log_error(kTag, "callback of call id:%llu threw a non-standard exception",
              static_cast<unsigned long long>(response.id));
  }
}

}  // namespace rpc
