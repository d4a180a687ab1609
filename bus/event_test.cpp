#include "bus/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Event::Center;
using Event::Endpoint;
using Event::EventPtr;

EventPtr make(const std::string& source, const std::string& event, nlohmann::json data = nullptr) {
  return std::make_shared<const Event::Event>(Event::Event{source, "t", event, std::move(data)});
}

std::vector<EventPtr> drain(const Endpoint& endpoint) {
  std::vector<EventPtr> out;
  EventPtr e;
  while (endpoint.queue()->pop(e)) out.push_back(e);
  return out;
}

TEST(Hub, EventsWaitUntilStartThenReachEveryEndpointInOrder) {
  auto hub = std::make_shared<Center>();
  Endpoint backend(hub, "backend"), qt(hub, "qt_app");
  hub->publish(make("backend", "a"));
  hub->publish(make("qt_app", "b"));
  EXPECT_EQ(backend.queue()->count(), 0);

  hub->started.store(true);
  hub->dispatch();
  auto got_backend = drain(backend);
  auto got_qt = drain(qt);
  ASSERT_EQ(got_backend.size(), 2u);
  EXPECT_EQ(got_backend[0]->event, "a");  // its own event too
  EXPECT_EQ(got_backend[1]->event, "b");
  ASSERT_EQ(got_qt.size(), 2u);
  EXPECT_EQ(got_qt[0], got_backend[0]);  // one shared object, not copies

  hub->publish(make("backend", "c"));
  EXPECT_EQ(drain(qt).size(), 1u);

  hub->started.store(false);  // the application has left its loop
  hub->publish(make("backend", "late"));
  EXPECT_TRUE(drain(qt).empty());
}

TEST(Hub, EndpointRegistrationRules) {
  auto hub = std::make_shared<Center>();
  auto first = hub->endpoint_queue("backend");
  EXPECT_EQ(hub->endpoint_queue("backend"), first);
  {
    Endpoint gone(hub, "gone");
    ASSERT_TRUE(gone.queue());
  }
  EXPECT_EQ(hub->endpoint_queue("gone"), nullptr);  // dead before start

  hub->started.store(true);
  EXPECT_EQ(hub->endpoint_queue("backend"), first);
  Endpoint signal(hub, "signal");
  EXPECT_EQ(signal.queue(), nullptr);  // no new names once running
  EXPECT_EQ(hub->endpoint_queue("gone"), nullptr);
  hub->publish(make("signal", "quit_app"));  // publishes all the same; dead queue skipped
  EventPtr e;
  ASSERT_TRUE(first->pop(e));
  EXPECT_EQ(e->source, "signal");
}

// Every event published by 8 threads reaches every endpoint exactly once, in one
// shared order that keeps each publisher's order, with no later publish needed
// to push the last ones through. Repeated rounds catch the moment when one
// publisher finishes a dispatch while others push.
TEST(Hub, ConcurrentPublishersDeliverEverythingInOneOrder) {
  constexpr int kPublishers = 8, kEach = 400, kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    auto hub = std::make_shared<Center>();
    Endpoint a(hub, "a"), b(hub, "b"), c(hub, "c");
    hub->started.store(true);
    hub->dispatch();

    // "c" is drained while publishing goes on; "a" and "b" only afterwards.
    std::atomic<bool> done{false};
    std::vector<EventPtr> live;
    std::thread consumer([&] {
      EventPtr e;
      for (;;) {
        bool finished = done.load();
        while (c.queue()->pop(e)) live.push_back(e);
        if (finished) return;
      }
    });
    std::vector<std::thread> publishers;
    for (int p = 0; p < kPublishers; ++p) {
      publishers.emplace_back([&hub, p] {
        for (int i = 0; i < kEach; ++i) hub->publish(make(std::to_string(p), "e", i));
      });
    }
    for (auto& t : publishers) t.join();
    done = true;
    consumer.join();

    auto got_a = drain(a), got_b = drain(b);
    ASSERT_EQ(got_a.size(), size_t(kPublishers * kEach)) << "round " << round;
    ASSERT_EQ(live.size(), got_a.size()) << "round " << round;
    ASSERT_EQ(got_b, got_a);
    ASSERT_EQ(live, got_a);
    std::vector<int> next(kPublishers, 0);
    for (const auto& e : got_a) {
      int p = std::stoi(e->source);
      ASSERT_EQ(e->data.get<int>(), next[p]++);
    }
  }
}

// Short simultaneous bursts: after each, with no later publish to help, every
// endpoint must already hold every event of the burst. A stranded event here is
// one left behind by a dispatcher that was finishing while others pushed.
TEST(Hub, NoEventIsStrandedAfterABurst) {
  constexpr int kPublishers = 4, kBursts = 3000;
  auto hub = std::make_shared<Center>();
  Endpoint sink(hub, "sink");
  hub->started.store(true);
  std::atomic<int> go{0}, finished{0};
  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p) {
    publishers.emplace_back([&] {
      for (int burst = 1; burst <= kBursts; ++burst) {
        while (go.load() < burst) std::this_thread::yield();
        hub->publish(make("p", "e"));
        finished.fetch_add(1);
      }
    });
  }
  int delivered = 0, stranded_bursts = 0;
  EventPtr e;
  for (int burst = 1; burst <= kBursts; ++burst) {
    go.store(burst);
    while (finished.load() < burst * kPublishers) std::this_thread::yield();
    while (sink.queue()->pop(e)) ++delivered;
    if (delivered != burst * kPublishers) {
      ++stranded_bursts;
      hub->dispatch();  // push the stranded ones through so later bursts count right
      while (sink.queue()->pop(e)) ++delivered;
    }
  }
  for (auto& t : publishers) t.join();
  EXPECT_EQ(stranded_bursts, 0);
}

TEST(Hub, ProcessWideInstanceAndPublish) {
  auto hub = Center::instance();
  EXPECT_EQ(Center::instance(), hub);
  // Earlier tests in this process may have left the hub running, and a new
  // name gets a queue only while it is stopped.
  const bool was_started = hub->started.load();
  hub->started.store(false);
  // A name whose queue is gone gets none again: a fresh one for each run.
  static int runs = 0;
  const std::string name = "event_test_probe" + std::to_string(runs++);
  auto endpoint = Endpoint::create(name.c_str());
  ASSERT_TRUE(endpoint->queue());
  EXPECT_EQ(endpoint->name(), name);
  hub->started.store(true);
  hub->dispatch();
  drain(*endpoint);  // whatever earlier tests left in the process-wide hub
  Event::publish(name, "ui", "quit_app", nlohmann::json());
  hub->started.store(was_started);
  auto got = drain(*endpoint);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->source, name);
  EXPECT_EQ(got[0]->topic, "ui");
  EXPECT_EQ(got[0]->event, "quit_app");
  EXPECT_TRUE(got[0]->data.is_null());
}

}  // namespace
