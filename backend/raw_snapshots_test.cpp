/*
 * Follows snapshot requests from the handler through the delegate's queue to the frame that serves
 * them, and checks both the answers the promises get and what is left in the folder. The usual
 * path is handle(), which queues, then AdmittedFrame(), which has the queue answered; a request
 * that finds no room, or comes after close(), is answered without a frame. Files are judged by
 * their leading bytes or decoded pixels, and folder listings show whether a temporary file stayed
 * behind. The cases of a table share one folder and handler, so later ones see the files of
 * earlier ones.
 */
#include "backend/raw_snapshots.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "backend/raw_handler_test_support.h"

// Reports ThreadSanitizer makes inside libraries it cannot see into: GDAL,
// which OpenCV's image codecs load for the snapshots, takes two of its own
// mutexes in both orders while it registers its drivers; TBB, under OpenCV's
// colour conversion, hands memory between its own threads by means the
// sanitizer does not know.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\nrace:libtbb.so\n"; }

namespace backend {
namespace {

using namespace backend::testing;
namespace fs = std::filesystem;

// Nothing is answered while the request waits. The count falls from 1 to 0 at the admitted frame,
// and the promise holds a single answer even though a second frame is offered.
TEST_F(SnapshotTest, AnsweredAtTheNextAdmittedFrameWithTheRawPicture) {
  Answers answers;
  const fs::path target = folder / "shot.png";
  handler->handle(answers.promise(), "snapshot", Json{{"save_location", target.string()}});
  EXPECT_TRUE(answers.seen.empty());
  EXPECT_EQ(handler->delegate()->snapshots.requests.count(), 1);

  auto frame = Frame();
  AdmittedFrame(frame);
  handler->delegate()->on_frame(Frame(2, 2));  // skipped by the pacer: nothing to serve anyway
  ASSERT_EQ(answers.seen, (std::vector<std::pair<std::string, Json>>{Resolved(true)}));
  EXPECT_EQ(handler->delegate()->snapshots.requests.count(), 0);
  // PNG keeps pixels exactly, so the largest difference from the frame's own matrix can be
  // required to be 0; a JPEG could not be held to that.
  cv::Mat written = cv::imread(target.string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(cv::norm(written, std::static_pointer_cast<image::CVImage>(frame)->mat(), cv::NORM_INF), 0);
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"shot.png"}));
  EXPECT_EQ(Logged("raw"), (std::vector<std::string>{"save snapshot to " + target.string()}));
}

// The extension is matched as written, so a.PNG is refused where a.png is saved. The leading bytes
// show that the encoder followed the name: a.jpg and a.jpeg share one signature.
TEST_F(SnapshotTest, WrittenByTheLowerCaseExtensionOnly) {
  struct Case {
    const char* name;
    std::string magic;  // empty: "failed"
  };
  const Case cases[] = {
      {"a.png", "\x89PNG"}, {"a.bmp", "BM"},  {"a.jpg", "\xFF\xD8\xFF"}, {"a.jpeg", "\xFF\xD8\xFF"},
      {"a.PNG", ""},        {"a.Jpg", ""},    {"a.gif", ""},             {"noextension", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answers answers;
    handler->handle(answers.promise(), "snapshot", Json{{"save_location", (folder / c.name).string()}});
    AdmittedFrame();
    ASSERT_EQ(answers.seen.size(), 1u);
    if (c.magic.empty()) {
      EXPECT_EQ(answers.seen[0], Rejected("failed"));
      EXPECT_FALSE(fs::exists(folder / c.name));
    } else {
      EXPECT_EQ(answers.seen[0], Resolved(true));
      EXPECT_EQ(Bytes(folder / c.name, c.magic.size()), c.magic);
    }
  }
  // Four names for eight cases: a refused name or a forgotten temporary file would show up here as
  // an extra entry.
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"a.bmp", "a.jpeg", "a.jpg", "a.png"}));
}

// WriteSnapshot examines the target with lstat, so link.png is seen as a link and not as the
// regular file behind it. A missing folder gives ENOENT just as a new file does, so that case
// passes the first check and fails only when the picture is written. Malformed parameters are
// refused in save_snapshot before a path is looked at.
TEST_F(SnapshotTest, NeverWritesThroughALinkIntoAFolderOrNowhere) {
  const fs::path victim = folder / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, folder / "link.png");
  fs::create_directories(folder / "dir.png");
  std::ofstream(folder / "old.png") << "old";

  struct Case {
    const char* name;
    Json params;
    std::pair<std::string, Json> answer;
  };
  const Case cases[] = {
      {"link", Json{{"save_location", (folder / "link.png").string()}}, Rejected("failed")},
      {"directory", Json{{"save_location", (folder / "dir.png").string()}}, Rejected("failed")},
      {"missing folder", Json{{"save_location", (folder / "none" / "a.png").string()}}, Rejected("failed")},
      {"no location", Json{{"path", "x.png"}}, Rejected("failed")},
      {"location not text", Json{{"save_location", 7}}, Rejected("failed")},
      {"not an object", Json::array({"x.png"}), Rejected("failed")},
      {"existing file replaced", Json{{"save_location", (folder / "old.png").string()}}, Resolved(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answers answers;
    handler->handle(answers.promise(), "snapshot", c.params);
    // The counter runs on from case to case, so each one measures from its own start. A refused
    // snapshot must still let the frame through to the next node.
    const int before = next->frames;
    AdmittedFrame();
    EXPECT_EQ(next->frames, before + 1);  // the frames go on
    EXPECT_EQ(answers.seen, (std::vector<std::pair<std::string, Json>>{c.answer}));
  }
  EXPECT_TRUE(fs::is_symlink(folder / "link.png"));
  // A write through the link would have replaced this text.
  EXPECT_EQ(Bytes(victim, 100), "keep me");
  EXPECT_TRUE(fs::is_directory(folder / "dir.png"));
  EXPECT_EQ(Bytes(folder / "old.png", 4), "\x89PNG");
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"dir.png", "link.png", "old.png", "victim.txt"}));
}

TEST_F(SnapshotTest, TheSnapshotEventAndOtherQueuedRequests) {
  EXPECT_TRUE(handler->dispatch(MakeEvent("raw", "snapshot", Json{{"save_location", (folder / "e.png").string()}})));
  Answers other;
  // Pushed straight into the queue, past queue(), so that serve() meets a method other than
  // "snapshot" and has to reject it by name.
  handler->delegate()->snapshots.requests.push(rpc::Request{other.promise(), "zoom", nullptr});
  AdmittedFrame();
  EXPECT_TRUE(fs::exists(folder / "e.png"));
  EXPECT_EQ(other.seen, (std::vector<std::pair<std::string, Json>>{Rejected("raw delegate: unknown method: zoom")}));
}

// A frame whose pixels cannot be read: the encoder throws.
class UnreadableFrame : public image::Image {
 public:
  // Size and stride answer normally, 8 pixels wide with 24 bytes a row, so the failure comes only
  // once the format or the pixels are asked for.
  uint8_t* data() const override { throw std::runtime_error("no pixels"); }
  int64_t stride() const override { return 24; }
  uint32_t format() const override { throw std::runtime_error("no pixels"); }
  uint32_t width() const override { return 8; }
  uint32_t height() const override { return 4; }
};

// Every request is answered once: at the next frame, or at once when too many
// wait already, when the encoder throws, when the receiver is closed.
TEST_F(SnapshotTest, EveryRequestIsAnsweredOnceAndTheWaitingOnesAreBounded) {
  // Fills the queue to its limit of 8 with the targets 0.png to 7.png, so the next request is the
  // first without room.
  std::vector<Answers> waiting(internal::kMaxWaitingSnapshots);
  for (size_t i = 0; i < waiting.size(); ++i) {
    const fs::path target = folder / (std::to_string(i) + ".png");
    handler->handle(waiting[i].promise(), "snapshot", Json{{"save_location", target.string()}});
  }
  Answers refused;
  handler->handle(refused.promise(), "snapshot", Json{{"save_location", (folder / "over.png").string()}});
  EXPECT_EQ(refused.seen, (std::vector<std::pair<std::string, Json>>{Rejected("failed")})) << "refused at once";
  // The event counts as handled even though the full queue turns its request away: the count stays
  // at 8, and event.png does not exist after the frame.
  EXPECT_TRUE(
      handler->dispatch(MakeEvent("raw", "snapshot", Json{{"save_location", (folder / "event.png").string()}})));
  EXPECT_EQ(handler->delegate()->snapshots.requests.count(), internal::kMaxWaitingSnapshots);
  AdmittedFrame();
  // One frame settles all eight, because serve() drains the queue instead of taking one request
  // per frame.
  for (Answers& a : waiting) EXPECT_EQ(a.seen, (std::vector<std::pair<std::string, Json>>{Resolved(true)}));
  EXPECT_FALSE(fs::exists(folder / "over.png"));
  EXPECT_FALSE(fs::exists(folder / "event.png"));

  // The encoder throws: the request is answered, the next one is served.
  Answers thrown, after;
  handler->handle(thrown.promise(), "snapshot", Json{{"save_location", (folder / "thrown.png").string()}});
  // save_snapshot catches the encoder's exception and rejects the promise, so the throw does not
  // reach the frame path and the queue goes on working for the next request.
  AdmittedFrame(std::make_shared<UnreadableFrame>());
  EXPECT_EQ(thrown.seen, (std::vector<std::pair<std::string, Json>>{Rejected("failed")}));
  handler->handle(after.promise(), "snapshot", Json{{"save_location", (folder / "after.png").string()}});
  AdmittedFrame();
  EXPECT_EQ(after.seen, (std::vector<std::pair<std::string, Json>>{Resolved(true)}));
  EXPECT_FALSE(fs::exists(folder / "thrown.png"));

  // No frame will come once the receiver is closed.
  Answers queued, late;
  handler->handle(queued.promise(), "snapshot", Json{{"save_location", (folder / "queued.png").string()}});
  // Closing has to settle the request that already waits, while a later one is refused without
  // being queued; the count of 0 confirms both.
  handler->delegate()->close();
  EXPECT_EQ(queued.seen, (std::vector<std::pair<std::string, Json>>{Rejected("failed")}));
  handler->handle(late.promise(), "snapshot", Json{{"save_location", (folder / "late.png").string()}});
  EXPECT_EQ(late.seen, (std::vector<std::pair<std::string, Json>>{Rejected("failed")}));
  EXPECT_EQ(handler->delegate()->snapshots.requests.count(), 0);
  // Temporary names carry this marker, and neither the refusals nor the failed encoding above may
  // leave one behind.
  for (const std::string& name : Leftovers()) EXPECT_EQ(name.find(".tessik-tmp."), std::string::npos) << name;
}

// The handler goes away with neither a frame nor a close() call from the test. Destroying the
// queue refuses whatever it still holds, so no caller is left with a promise that nobody settles.
TEST_F(SnapshotTest, RequestsStillWaitingWhenTheReceiverGoesAreAnswered) {
  Answers answers;
  handler->handle(answers.promise(), "snapshot", Json{{"save_location", (folder / "never.png").string()}});
  handler.reset();
  EXPECT_EQ(answers.seen, (std::vector<std::pair<std::string, Json>>{Rejected("failed")}));
}

// Saving must not depend on forwarding: with the next node gone, the admitted frame still serves
// the queue.
TEST_F(SnapshotTest, WithoutACameraNodeRequestsAreStillServed) {
  next.reset();
  Answers answers;
  handler->handle(answers.promise(), "snapshot", Json{{"save_location", (folder / "n.png").string()}});
  AdmittedFrame();
  EXPECT_EQ(answers.seen, (std::vector<std::pair<std::string, Json>>{Resolved(true)}));
}

}  // namespace
}  // namespace backend
