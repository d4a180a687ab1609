/*
 * Drives the queue of waiting face requests under a simulated clock, then the answering of a batch
 * without any queue. The promises write into Outcome records that the tests keep, so a test can
 * see whether a request was resolved, rejected or left waiting. Answering goes in two steps:
 * answer() turns a batch into replies, and settle() delivers them.
 */
#include "pipeline/face_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "pipeline/testing/request_outcome.h"
#include "platform/base/clock.h"

namespace pipeline::testing {
namespace {

using Json = nlohmann::json;
using face_requests::Queue;
using face_requests::Waiting;

std::vector<std::string> Methods(const std::vector<Waiting>& batch) {
  std::vector<std::string> out;
  for (const Waiting& w : batch) out.push_back(w.request.method);
  return out;
}

class FaceRequestQueueTest : public ::testing::Test {
 protected:
  // Shared with the queue, so Advance() here moves the time the queue sees. It must stay declared
  // before queue_, whose initializer reads it.
  std::shared_ptr<platform::base::SimulatedClock> clock_ =
      std::make_shared<platform::base::SimulatedClock>(platform::base::Clock::TimePoint(std::chrono::hours(1)));
  // Optional, so that a test can end the queue with reset() while its Outcome records live on.
  std::optional<Queue> queue_{std::in_place, clock_, std::chrono::milliseconds(2000), "went away"};
};

TEST_F(FaceRequestQueueTest, ARequestTimesOutAtItsDeadlineEvenAfterAFailedTake) {
  auto early = std::make_shared<Outcome>(), late = std::make_shared<Outcome>();
  queue_->push("get_face_color", Promise(early));
  clock_->Advance(std::chrono::milliseconds(500));
  queue_->push("face_analysis", Promise(late));

  // A frame takes both but cannot answer them: they go back in front of a
  // newer request, in their order, with their deadlines.
  std::vector<Waiting> batch = queue_->take();
  ASSERT_EQ(Methods(batch), (std::vector<std::string>{"get_face_color", "face_analysis"}));
  EXPECT_TRUE(queue_->take().empty());
  queue_->push("newest", Promise(std::make_shared<Outcome>()));
  queue_->put_back(std::move(batch));

  // The older request was pushed at 0 ms and is due at 2000. Here the clock stands at 500 + 1499 =
  // 1999, so it must still wait; one more millisecond reaches the deadline exactly, which already
  // counts as expired. The later request is due at 2500.
  clock_->Advance(std::chrono::milliseconds(1499));
  queue_->expire();
  EXPECT_FALSE(early->settled);
  clock_->Advance(std::chrono::milliseconds(1));
  queue_->expire();
  EXPECT_TRUE(early->settled && !early->resolved);
  EXPECT_EQ(early->value, Json("face request timed out"));
  EXPECT_FALSE(late->settled) << "timed out with the older request";
  EXPECT_EQ(Methods(queue_->take()), (std::vector<std::string>{"face_analysis", "newest"}));
}

TEST_F(FaceRequestQueueTest, WhatStillWaitsIsRejectedWhenTheQueueGoes) {
  auto left = std::make_shared<Outcome>();
  queue_->push("face_analysis", Promise(left));
  // A push without a promise must not disturb the rejection of the real request beside it.
  queue_->push("ignored", nullptr);
  queue_.reset();
  EXPECT_TRUE(left->settled && !left->resolved);
  EXPECT_EQ(left->value, Json("went away"));
}

TEST(FaceRequestAnswers, EachMethodIsAnsweredInBatchOrderAndAnUnknownOneRejected) {
  std::vector<Waiting> batch;
  std::vector<int> order;
  auto a = std::make_shared<Outcome>(), c = std::make_shared<Outcome>(), u = std::make_shared<Outcome>();
  // The unknown method sits in the middle, so rejecting it in a separate pass would show as 1, 3,
  // 2 or 2, 1, 3.
  for (auto [method, outcome, id] : {std::tuple{"face_analysis", a, 1}, {"face_landmarks", u, 2}, {"get_face_color", c, 3}})
    batch.push_back({rpc::Request{Promise(outcome, &order, id), method, nullptr}, {}});
  FaceDetection face;
  face.box = {0.25, 0.25, 0.75, 0.75};
  std::vector<face_requests::Reply> replies = face_requests::answer(std::move(batch), {face}, nullptr, {});
  EXPECT_TRUE(order.empty()) << "settled before settle()";
  face_requests::settle(replies);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  ASSERT_TRUE(a->resolved && c->resolved);
  ASSERT_EQ(a->value.size(), 1u);
  // 0.5 is the midpoint of the box's 0.25 and 0.75 on both axes.
  EXPECT_EQ(a->value[0]["nose_tip"], (Json{{"x", 0.5}, {"y", 0.5}}));
  EXPECT_EQ(c->value, (Json::array({Json{{"r", 0.0}, {"g", 0.0}, {"b", 0.0}}})));
  EXPECT_FALSE(u->resolved);
  EXPECT_EQ(u->value, Json("unknown method"));
}

}  // namespace
}  // namespace pipeline::testing
