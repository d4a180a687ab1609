// Throughput and latency of the bus hub with 1, 4 and 8 publishers, the cost
// of one backend event through the subscriber's handler table, and the
// many-consumer lock-free queue against a std::mutex + std::deque queue at 4
// producers and 4 consumers, measured in the same run; prints the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bus/event.h"
#include "bus/lists.h"
#include "bus/subscriber.h"

namespace {

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One hub with two endpoints; "backend" is drained by a polling consumer that
// measures the delay from publish to the moment the event can be popped.
struct HubRig {
  std::shared_ptr<Event::Center> hub = std::make_shared<Event::Center>();
  Event::Endpoint backend{hub, "backend"};
  Event::Endpoint qt{hub, "qt_app"};
  std::atomic<bool> stop{false};
  std::atomic<int64_t> delivered{0}, latency_sum_ns{0}, latency_max_ns{0};
  std::thread consumer, qt_consumer;

  HubRig() {
    hub->started.store(true);
    hub->dispatch();
    consumer = std::thread([this] {
      Event::EventPtr e;
      int64_t count = 0, sum = 0, max = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        while (backend.queue()->pop(e)) {
          int64_t lat = now_ns() - e->data.get<int64_t>();
          sum += lat;
          max = std::max(max, lat);
          ++count;
        }
      }
      delivered = count;
      latency_sum_ns = sum;
      latency_max_ns = max;
    });
    qt_consumer = std::thread([this] {
      Event::EventPtr e;
      while (!stop.load(std::memory_order_relaxed)) {
        while (qt.queue()->pop(e)) {
        }
      }
    });
  }
  ~HubRig() {
    stop = true;
    if (consumer.joinable()) consumer.join();
    if (qt_consumer.joinable()) qt_consumer.join();
  }
};

HubRig* rig = nullptr;

void spin_for_ns(int64_t ns) {
  const int64_t until = now_ns() + ns;
  while (now_ns() < until) {
  }
}

// Each thread publishes stamped events; pace_ns > 0 spaces them out so the
// consumer keeps up and the stamps measure delivery, not a growing backlog.
void run_hub(benchmark::State& state, int64_t pace_ns) {
  if (state.thread_index() == 0) rig = new HubRig;
  const std::string source = "backend", topic = "image_pipe", event = "frame";
  for (auto _ : state) {
    rig->hub->publish(
        std::make_shared<const Event::Event>(Event::Event{source, topic, event, now_ns()}));
    if (pace_ns > 0) spin_for_ns(pace_ns);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // Everything published is already in the queues; let the consumers finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    HubRig* done = rig;
    rig = nullptr;
    done->stop = true;
    done->consumer.join();
    done->qt_consumer.join();
    const int64_t delivered = done->delivered.load();
    if (pace_ns > 0 && delivered > 0) {
      state.counters["latency_avg_ns"] =
          static_cast<double>(done->latency_sum_ns.load()) / static_cast<double>(delivered);
      state.counters["latency_max_ns"] = static_cast<double>(done->latency_max_ns.load());
    }
    delete done;
  }
}

// Throughput: publishers as fast as they can, two endpoints drained meanwhile.
void BM_HubPublishToDelivery(benchmark::State& state) { run_hub(state, 0); }
BENCHMARK(BM_HubPublishToDelivery)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Latency: publish-to-poppable delay with 1, 4 and 8 publishers at a pace the
// consumer sustains (one event per publisher every 5 us).
void BM_HubDeliveryLatency(benchmark::State& state) { run_hub(state, 5000); }
BENCHMARK(BM_HubDeliveryLatency)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Latency of delivery alone: one publish, then the time until it is poppable.
void BM_HubLatencySinglePublisher(benchmark::State& state) {
  auto hub = std::make_shared<Event::Center>();
  Event::Endpoint backend(hub, "backend");
  hub->started.store(true);
  hub->dispatch();
  Event::EventPtr e;
  for (auto _ : state) {
    hub->publish(std::make_shared<const Event::Event>(Event::Event{"backend", "t", "e", 1}));
    while (!backend.queue()->pop(e)) {
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HubLatencySinglePublisher);

// The backend's per-event cost: one dispatch through the subscriber's table to
// `handlers` handlers under the event's key.
void BM_SubscriberDispatch(benchmark::State& state) {
  auto hub = std::make_shared<Event::Center>();
  Event::Subscriber subscriber(std::make_shared<Event::Endpoint>(hub, "backend"));
  int64_t calls = 0;
  bus::Subscriptions handlers;
  for (int64_t i = 0; i < state.range(0); ++i) {
    handlers += subscriber.subscribe("image_pipe", "frame", [&calls](const Event::EventPtr&) {
      ++calls;
      return true;
    });
  }
  const Event::EventPtr e = std::make_shared<const Event::Event>(Event::Event{"backend", "image_pipe", "frame", 1});
  for (auto _ : state) benchmark::DoNotOptimize(subscriber.dispatch(e));
  state.SetItemsProcessed(state.iterations());
  benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_SubscriberDispatch)->Arg(1)->Arg(8);

// One backend event whole: publish on the hub, pop it from the endpoint's
// queue and dispatch it to one handler, on one thread.
void BM_PublishPopDispatch(benchmark::State& state) {
  auto hub = std::make_shared<Event::Center>();
  Event::Subscriber subscriber(std::make_shared<Event::Endpoint>(hub, "backend"));
  hub->started.store(true);
  hub->dispatch();
  int64_t calls = 0;
  bus::Subscription handler = subscriber.subscribe("image_pipe", "frame", [&calls](const Event::EventPtr&) {
    ++calls;
    return true;
  });
  for (auto _ : state) {
    hub->publish(std::make_shared<const Event::Event>(Event::Event{"backend", "image_pipe", "frame", 1}));
    benchmark::DoNotOptimize(subscriber.dispatch_all());
  }
  state.SetItemsProcessed(state.iterations());
  benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_PublishPopDispatch);

class MutexQueue {
 public:
  void push(const int& v) {
    std::lock_guard lock(mutex_);
    items_.push_back(v);
  }
  bool pop(int& out) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return false;
    out = items_.front();
    items_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<int> items_;
};

template <typename Q>
Q* shared_queue = nullptr;
std::atomic<int64_t> queue_first_start_ns, queue_last_end_ns;

void widen_to(std::atomic<int64_t>& bound, int64_t ns, bool lower) {
  int64_t seen = bound.load();
  while ((lower ? ns < seen : ns > seen) && !bound.compare_exchange_weak(seen, ns)) {
  }
}

// Threads 0-3 push, threads 4-7 pop; every thread runs the same number of
// iterations, so the consumers take exactly what the producers gave. Both
// queues see the same loop: producers push as fast as they can, consumers poll
// without waiting. The figure compared is wall time per element handed over,
// from the first thread's start to the last pop: the mean thread time that the
// benchmark library reports counts producers that finished long before their
// elements were taken, and would credit a queue for a backlog it builds.
template <typename Q>
void BM_Queue4x4(benchmark::State& state) {
  if (state.thread_index() == 0) {
    shared_queue<Q> = new Q;
    queue_first_start_ns = INT64_MAX;
    queue_last_end_ns = 0;
  }
  const bool producer = state.thread_index() < state.threads() / 2;
  const int64_t last = state.max_iterations;
  int64_t done = 0;
  int v = 0;
  for (auto _ : state) {
    if (done == 0) widen_to(queue_first_start_ns, now_ns(), true);
    if (producer) {
      shared_queue<Q>->push(v++);
    } else {
      while (!shared_queue<Q>->pop(v)) {
      }
    }
    if (++done == last) widen_to(queue_last_end_ns, now_ns(), false);
  }
  if (!producer) state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete shared_queue<Q>;
    shared_queue<Q> = nullptr;
    const double handed_over = static_cast<double>(last) * (state.threads() / 2);
    state.counters["wall_ns_per_item"] =
        static_cast<double>(queue_last_end_ns - queue_first_start_ns) / handed_over;
  }
}
// Five runs each, the two queues taking turns when the library's random
// interleaving is on; the ratio compares medians, so one run disturbed by other
// work on the machine does not decide it.
BENCHMARK_TEMPLATE(BM_Queue4x4, lists::queue<int>)->Threads(8)->UseRealTime()->Repetitions(5);
BENCHMARK_TEMPLATE(BM_Queue4x4, MutexQueue)->Threads(8)->UseRealTime()->Repetitions(5);

// Every run's wall time per element of the queue benchmark whose name starts
// with `prefix`.
std::vector<double> WallNsPerItem(const bench::RatioReporter& reporter, const std::string& prefix) {
  for (const auto& [name, runs] : reporter.runs()) {
    if (name.rfind(prefix, 0) != 0) continue;
    auto wall = runs.counters.find("wall_ns_per_item");
    if (wall != runs.counters.end()) return wall->second;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::vector<double> lock_free_ns = WallNsPerItem(reporter, "BM_Queue4x4<lists::queue");
  const std::vector<double> mutex_ns = WallNsPerItem(reporter, "BM_Queue4x4<MutexQueue");
  if (!lock_free_ns.empty() && !mutex_ns.empty()) {
    const double ratio = bench::Median(mutex_ns) / bench::Median(lock_free_ns);
    std::printf(
        "lock-free queue vs mutex queue at 4 producers / 4 consumers (median wall time per "
        "element, %zu/%zu runs): %.2fx %s\n",
        lock_free_ns.size(), mutex_ns.size(), ratio,
        ratio >= 1.0 ? "(target met)" : "(below target 1.00x)");
  }
  benchmark::Shutdown();
  return 0;
}
