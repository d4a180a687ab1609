/*
 * These tests drive an RPC endpoint through an in-memory transport, plus one test of the promise
 * alone. A test assigns handlers to the shared table, queues incoming messages and calls poll,
 * which pulls them through receive and leaves the answers in the sent list. For outgoing calls the
 * path is reversed: call sends a request, and the test queues a response under the id it reads
 * back. Sent messages sit behind a mutex because a worker may add one, while the incoming queue
 * belongs to the test thread.
 */
#include "bus/rpc.h"

#include <deque>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/mutex.h"

namespace {

using rpc::Json;

// An in-memory transport: tests queue incoming messages and read what was sent.
class FakeRPC : public rpc::RPCPoll {
 public:
  using RPCPoll::RPCPoll;
  // Runs on whichever thread settles the promise, hence the lock. It stores a copy of the message,
  // so later changes to the caller's object don't alter what the test sees.
  void send(const rpc::MessagePtr& m) override {
    platform::MutexLock lock(mutex_);
    sent_.push_back(*m);
  }
  // Returning false on an empty queue is what lets poll end instead of waiting.
  bool receive(rpc::MessagePtr& m) override {
    if (incoming.empty()) return false;
    m = std::make_shared<rpc::Message>(incoming.front());
    incoming.pop_front();
    return true;
  }
  void request(uint64_t id, const std::string& method, Json params = nullptr) {
    incoming.push_back({id, method, std::move(params), nullptr, nullptr});
  }
  // The empty method is what marks the message as a response; the id must be that of a sent call
  // for it to settle anything.
  void response(uint64_t id, Json result, Json error) {
    incoming.push_back({id, "", nullptr, std::move(result), std::move(error)});
  }

  // What was sent so far; a worker's answer may be among it.
  std::vector<rpc::Message> sent() {
    // Returns a copy made under the lock, so each call is a fresh snapshot; a reference into the
    // temporary must not outlive the expression.
    platform::MutexLock lock(mutex_);
    return sent_;
  }
  void clear_sent() {
    platform::MutexLock lock(mutex_);
    sent_.clear();
  }

  // Has no lock, so fill it only from the thread that calls poll.
  std::deque<rpc::Message> incoming;

 private:
  platform::Mutex mutex_;
  std::vector<rpc::Message> sent_ ABSL_GUARDED_BY(mutex_);
};

// The table is declared before the endpoint because the endpoint's initializer uses it. Both share
// one table, so handlers assigned in a test body are found by later requests.
struct RpcFixture : ::testing::Test {
  std::shared_ptr<rpc::LookupHandler> table = std::make_shared<rpc::LookupHandler>();
  std::shared_ptr<FakeRPC> endpoint = std::make_shared<FakeRPC>(table);
};

// A promise is not limited to one settlement: three settlements here give three "done" entries,
// each after its value or error callback if one is set.
TEST(Promise, SettlementRunsSetCallbacksThenCompletion) {
  std::vector<std::string> seen;
  auto p = promise::make_promise<int, std::string>();
  p->completion_callback = [&] { seen.push_back("done"); };
  p->resolve(1);  // no resolve callback: completion still runs
  p->resolve_callback = [&](const int& v) { seen.push_back("value " + std::to_string(v)); };
  p->reject_callback = [&](const std::string& e) { seen.push_back("error " + e); };
  p->resolve(5);
  p->reject("x");
  EXPECT_EQ(seen, (std::vector<std::string>{"done", "value 5", "done", "error x", "done"}));
}

TEST_F(RpcFixture, RequestsAreAnsweredWithTheirId) {
  table->assign("five", [](const rpc::PromisePtr& p, const std::string&, const Json&) { p->resolve(1); });
  // Assigned under the same name on purpose: request 7 must be answered 5, and an answer of 1
  // would mean the first handler had stayed.
  table->assign("five", [](const rpc::PromisePtr& p, const std::string& method, const Json& params) {
    EXPECT_EQ(method, "five");
    EXPECT_EQ(params, Json({{"a", 1}}));
    p->resolve(5);
  });
  table->assign("fail", [](const rpc::PromisePtr& p, const std::string&, const Json&) { p->reject("x"); });
  endpoint->request(7, "five", {{"a", 1}});
  endpoint->request(8, "fail");
  endpoint->request(9, "nope");
  endpoint->poll();
  ASSERT_EQ(endpoint->sent().size(), 3u);
  struct Want {
    uint64_t id;
    Json result, error;
  };
  // Answers are expected in request order, with the unused side null: a failure carries a null
  // result, a success a null error.
  const Want want[] = {{7, 5, nullptr}, {8, nullptr, "x"}, {9, nullptr, "rpc: unknown method: nope"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const rpc::Message m = endpoint->sent()[i];
    EXPECT_EQ(m.id, want[i].id);
    EXPECT_EQ(m.method, "");
    EXPECT_TRUE(m.params.is_null());
    EXPECT_EQ(m.result, want[i].result);
    EXPECT_EQ(m.error, want[i].error);
  }
}

TEST_F(RpcFixture, ResponsesSettlePendingCalls) {
  struct Case {
    Json result, error;
    const char* outcome;
  };
  // A null error means success, even when the result is null too; a non-null error wins over a
  // result, so 5 with "bad" rejects.
  const Case cases[] = {{5, nullptr, "resolved 5"},
                        {nullptr, nullptr, "resolved null"},
                        {5, "bad", "rejected \"bad\""}};
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    auto p = promise::make_promise();
    p->resolve_callback = [&](const Json& v) { seen.push_back("resolved " + v.dump()); };
    p->reject_callback = [&](const Json& e) { seen.push_back("rejected " + e.dump()); };
    p->completion_callback = [&] { seen.push_back("done"); };
    // Drops the previous case's request, so that index 0 below is the call just made.
    endpoint->clear_sent();
    endpoint->call("m", {1, 2}, p);
    ASSERT_EQ(endpoint->sent().size(), 1u);
    const rpc::Message req = endpoint->sent()[0];
    EXPECT_EQ(req.method, "m");
    EXPECT_EQ(req.params, Json({1, 2}));
    EXPECT_TRUE(req.result.is_null() && req.error.is_null());
    endpoint->response(req.id + 1000, 1, nullptr);  // not pending: ignored
    endpoint->response(req.id, c.result, c.error);
    // The duplicate must find nothing to settle; otherwise the outcome and "done" would appear
    // twice in seen.
    endpoint->response(req.id, c.result, c.error);  // no longer pending
    endpoint->poll();
    EXPECT_EQ(seen, (std::vector<std::string>{c.outcome, "done"}));
  }
  // Every call gets its own id.
  auto a = promise::make_promise(), b = promise::make_promise();
  endpoint->clear_sent();
  endpoint->call("m", nullptr, a);
  endpoint->call("m", nullptr, b);
  EXPECT_NE(endpoint->sent()[0].id, endpoint->sent()[1].id);
}

TEST_F(RpcFixture, ThrowingHandlerIsAnsweredOnceAndPollGoesOn) {
  table->assign("throws", [](const rpc::PromisePtr&, const std::string&, const Json&) {
    throw std::runtime_error("boom");
  });
  // The answer is already out when this one throws, so a rejection on top would make four messages
  // instead of the three expected below.
  table->assign("answers_then_throws", [](const rpc::PromisePtr& p, const std::string&, const Json&) {
    p->resolve(true);
    throw std::runtime_error("late");
  });
  table->assign("ok", [](const rpc::PromisePtr& p, const std::string&, const Json&) { p->resolve(1); });
  endpoint->request(1, "throws");
  endpoint->request(2, "answers_then_throws");
  endpoint->request(3, "ok");
  EXPECT_NO_THROW(endpoint->poll());
  ASSERT_EQ(endpoint->sent().size(), 3u);
  EXPECT_EQ(endpoint->sent()[0].id, 1u);
  EXPECT_EQ(endpoint->sent()[0].error, Json("rpc: handler failed: boom"));
  EXPECT_EQ(endpoint->sent()[1].id, 2u);
  EXPECT_EQ(endpoint->sent()[1].result, Json(true));
  EXPECT_EQ(endpoint->sent()[2].id, 3u);

  // A throwing callback of a pending call does not stop the poll either.
  auto p = promise::make_promise();
  p->resolve_callback = [](const Json&) { throw std::runtime_error("cb"); };
  endpoint->call("m", nullptr, p);
  // The call was sent at once, so the last sent message is its request and carries the id that the
  // response needs.
  endpoint->response(endpoint->sent().back().id, 1, nullptr);
  // Queued behind the response whose callback throws, so answer 4 appears only if poll carries on
  // past it.
  endpoint->request(4, "ok");
  EXPECT_NO_THROW(endpoint->poll());
  EXPECT_EQ(endpoint->sent().back().id, 4u);
}

TEST_F(RpcFixture, QueuedRequestIsAnsweredFromAWorker) {
  std::vector<rpc::Request> queued;
  table->assign("later", [&](const rpc::PromisePtr& p, const std::string& m, const Json& params) {
    // Copying the shared pointer keeps the promise alive after the handler returns, which is what
    // allows a late answer.
    queued.push_back({p, m, params});
  });
  endpoint->request(11, "later", 3);
  endpoint->poll();
  EXPECT_TRUE(endpoint->sent().empty());
  std::thread worker([&] { queued[0].promise->resolve(queued[0].params); });
  // Joining first guarantees that the worker's answer has been recorded before it is read.
  worker.join();
  ASSERT_EQ(endpoint->sent().size(), 1u);
  EXPECT_EQ(endpoint->sent()[0].id, 11u);
  EXPECT_EQ(endpoint->sent()[0].result, Json(3));

  // Answered after the endpoint is gone: dropped, nothing touched.
  endpoint->request(12, "later");
  endpoint->poll();
  // Destroys the endpoint while queued still owns promise 12, leaving its callbacks with an
  // expired weak reference.
  endpoint.reset();
  EXPECT_NO_THROW(queued[1].promise->resolve(1));
}

}  // namespace
