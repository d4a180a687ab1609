/*
 * Checks the promise forms of the frame memory calls against a real writer and client in one
 * process. The client is made before the writer exists, so the same client is first seen to reject
 * and later, once a frame is committed, to resolve.
 */
#include "pipeline/vcam_promises.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "image/image.h"
#include "pipeline/vcam/client.h"
#include "pipeline/vcam/server.h"

namespace vcam {
namespace {

// The order callers see: the settling callback, then completion.
template <typename P>
std::shared_ptr<P> recording(std::vector<std::string>& events) {
  auto p = std::make_shared<P>();
  // The callbacks hold `events` by reference, so the vector has to outlive the promise.
  p->resolve_callback = [&](const auto&) { events.push_back("resolve"); };
  p->reject_callback = [&](const std::string& e) { events.push_back("reject " + e); };
  p->completion_callback = [&] { events.push_back("complete"); };
  return p;
}

TEST(VcamPromises, RejectWithoutMemoryResolveWithAFrameThatOutlivesTheCallback) {
  const std::string name = "TessikFMOTest-promises-" + std::to_string(getpid());
  auto client = CreateClient(name);
  std::vector<std::string> events;
  GetFrame(*client, recording<FramePromise>(events));
  LastUpdate(*client, recording<TimePromise>(events));
  EXPECT_EQ(events, (std::vector<std::string>{"reject cant open file mapping", "complete",
                                              "reject cant open file mapping", "complete"}));

  dshow::Server server(name);
  BufferView buf = server.GetBuffer(kFormatNV12, 4, 2);
  // A 4x2 NV12 frame takes 4*2 = 8 luma bytes and 4 chroma bytes, 12 in all, so data()[11] below
  // is its last byte.
  std::memset(buf.data, 9, 12);
  server.Commit();

  std::shared_ptr<image::Image> kept;
  auto promise = std::make_shared<FramePromise>();
  promise->resolve_callback = [&](const std::shared_ptr<image::Image>& image) { kept = image; };
  GetFrame(*client, promise);
  server.GetBuffer(kFormatNV12, 4, 2);  // the writer moves on; the copy stays
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->width(), 4u);
  EXPECT_EQ(kept->height(), 2u);
  EXPECT_EQ(kept->format(), kFormatNV12);
  EXPECT_EQ(kept->data()[11], 9);

  std::chrono::system_clock::time_point fetched{};
  auto time_promise = std::make_shared<TimePromise>();
  time_promise->resolve_callback = [&](const auto& t) { fetched = t; };
  LastUpdate(server, time_promise);
  // `fetched` starts at the epoch, so a count above zero shows that the callback ran with a later
  // time.
  EXPECT_GT(fetched.time_since_epoch().count(), 0);
}

}  // namespace
}  // namespace vcam
