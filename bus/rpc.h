// Named RPC methods and an RPC endpoint over a polled transport.
//
// LookupHandler maps method names to handlers; RPCPoll numbers outgoing calls,
// keeps their promises until the response and turns each incoming request into
// a promise whose settlement sends the response. poll and call run on one
// thread (the backend loop); a request's promise may be settled on any thread,
// so send must accept calls from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bus/promise.h"

namespace rpc {

using Json = nlohmann::json;
using JsonPromise = promise::Promise<Json, Json>;
using PromisePtr = std::shared_ptr<JsonPromise>;

// The handler of one method: (promise, method name, params). It settles the
// promise once, now or later, on any thread.
using MethodHandler = std::function<void(const PromisePtr&, const std::string&, const Json&)>;

// One unit on the transport: a request has a method, a response has none.
struct Message {
  uint64_t id = 0;
  std::string method;
  Json params;
  Json result;
  Json error;
};
using MessagePtr = std::shared_ptr<Message>;

// One request kept for a worker that answers it later, on its own thread.
struct Request {
  PromisePtr promise;
  std::string method;
  Json params;
};

// Serves incoming requests.
class Handler {
 public:
  virtual ~Handler();
  virtual void handle(const PromisePtr& promise, const std::string& method, const Json& params) = 0;
};

// The table from method name to handler. Filled while the backend is built,
// only read afterwards.
class LookupHandler : public Handler {
 public:
  ~LookupHandler() override;
  // Rejects with "rpc: unknown method: <name>" when nothing is assigned.
  void handle(const PromisePtr& promise, const std::string& method, const Json& params) override;
  // Stores the handler, replacing one already stored under the name.
  void assign(const std::string& method, MethodHandler handler);

 private:
  std::map<std::string, MethodHandler> table_;
};

class RPC {
 public:
  explicit RPC(std::shared_ptr<Handler> handler);
  virtual ~RPC();
  virtual void call(const std::string& method, const Json& params, PromisePtr promise) = 0;

 protected:
  std::shared_ptr<Handler> handler_;
};

// An endpoint over a transport that is polled. Create it shared: the
// callbacks of a request hold it weakly, so a response settled by a worker
// after the endpoint is gone is dropped instead of touching freed memory.
class RPCPoll : public RPC, public std::enable_shared_from_this<RPCPoll> {
 public:
  explicit RPCPoll(std::shared_ptr<Handler> handler);
  ~RPCPoll() override;

  // Sends one request and keeps the promise until its response arrives.
  void call(const std::string& method, const Json& params, PromisePtr promise) override;
  // Serves every message the transport holds. An exception from a handler or
  // a callback is logged and the message counts as done; a request whose
  // handler threw before answering is rejected, so its caller is not left waiting.
  void poll();

  // The transport. send may run on any thread; receive never waits.
  virtual void send(const MessagePtr& message) = 0;
  virtual bool receive(MessagePtr& message) = 0;

 private:
  void serve_request(const MessagePtr& request);
  void settle_response(const Message& response);

  std::map<uint64_t, PromisePtr> pending_;
  uint64_t next_id_ = 1;
};

}  // namespace rpc
