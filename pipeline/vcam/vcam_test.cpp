#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "pipeline/vcam/client.h"
#include "pipeline/vcam/server.h"
#include "pipeline/vcam/testing/cutter_process.h"
#include "platform/mapping/mapping.h"

namespace vcam {
namespace {

std::string unique_name(const char* what) {
  return std::string("TessikFMOTest-") + what + "-" + std::to_string(getpid());
}

template <typename T>
T read_at(const void* base, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof v);
  return v;
}

template <typename T>
void write_at(void* base, size_t offset, T v) {
  std::memcpy(static_cast<uint8_t*>(base) + offset, &v, sizeof v);
}

size_t slot_offset(int k) { return 32 + static_cast<size_t>(k) * 33177624; }

// Publishes one NV12 frame whose every byte is `fill`.
void publish(dshow::Server& server, int32_t w, int32_t h, uint8_t fill) {
  BufferView buf = server.GetBuffer(kFormatNV12, w, h);
  ASSERT_TRUE(buf);
  std::memset(buf.data, fill, static_cast<size_t>(w) * h * 3 / 2);
  server.Commit();
}

TEST(FrameMemory, LayoutOnTheRawViewAndFrameMInSlotMMod3) {
  const std::string name = unique_name("layout");
  dshow::Server server(name);
  ASSERT_TRUE(server.has_view()) << server.error();
  auto raw = platform::mapping::SharedMemory::Open(name, 99532904);
  ASSERT_NE(raw, nullptr);
  const void* base = raw->data();

  EXPECT_EQ(read_at<int32_t>(base, 0), 2);
  EXPECT_EQ(read_at<int32_t>(base, 4), 0);
  EXPECT_EQ(read_at<uint32_t>(base, 8), 0u);
  EXPECT_EQ(read_at<int64_t>(base, 16), 0);
  EXPECT_EQ(read_at<int64_t>(base, 24), 0);

  const int64_t before = now_ticks();
  for (int m = 1; m <= 4; ++m) publish(server, 1280, 720, static_cast<uint8_t>(m));
  const int64_t after = now_ticks();

  EXPECT_EQ(read_at<int32_t>(base, 4), 4);
  const int64_t published = read_at<int64_t>(base, 24);
  EXPECT_GE(published, before);
  EXPECT_LE(published, after);
  // Slot 0 holds frame 3, slot 1 frame 4 (after frame 1), slot 2 frame 2.
  const int32_t expected_number[3] = {3, 4, 2};
  for (int k = 0; k < 3; ++k) {
    const size_t s = slot_offset(k);
    EXPECT_EQ(read_at<int32_t>(base, s + 0), expected_number[k]) << "slot " << k;
    EXPECT_EQ(read_at<int32_t>(base, s + 4), 1280);
    EXPECT_EQ(read_at<int32_t>(base, s + 8), 720);
    EXPECT_EQ(read_at<uint32_t>(base, s + 12), 0x0204066Du);
    EXPECT_GE(read_at<int64_t>(base, s + 16), before);
    EXPECT_EQ(read_at<uint8_t>(base, s + 24), expected_number[k]);
    EXPECT_EQ(read_at<uint8_t>(base, s + 24 + 1382399), expected_number[k]);
    EXPECT_EQ(read_at<uint8_t>(base, s + 24 + 1382400), 0) << "past the frame is untouched";
  }

  // A slot taken and never committed is taken again by the next frame.
  ASSERT_TRUE(server.GetBuffer(kFormatNV12, 64, 64));
  EXPECT_EQ(read_at<int32_t>(base, slot_offset(2)), 5);
  publish(server, 64, 64, 5);
  EXPECT_EQ(read_at<int32_t>(base, 4), 5);
  EXPECT_EQ(read_at<int32_t>(base, slot_offset(2) + 4), 64);
}

TEST(FrameMemory, ClientReadsNewestFrameAndStampsTheFetch) {
  const std::string name = unique_name("client");
  auto client = CreateClient(name);
  auto missing = client->GetFrame();
  EXPECT_EQ(missing.error, "cant open file mapping");
  EXPECT_EQ(client->LastUpdate().error, "cant open file mapping");

  dshow::Server server(name);
  ASSERT_TRUE(server.has_view());
  auto fresh = client->GetFrame();
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh.value, nullptr) << "nothing committed yet";
  EXPECT_GT(server.LastUpdate().time_since_epoch().count(), 0) << "fetch written anyway";

  publish(server, 640, 360, 7);
  publish(server, 640, 360, 8);
  auto got = client->GetFrame();
  ASSERT_TRUE(got.ok());
  ASSERT_NE(got.value, nullptr);
  EXPECT_EQ(got.value->number, 2);
  EXPECT_EQ(got.value->width, 640);
  EXPECT_EQ(got.value->height, 360);
  EXPECT_EQ(got.value->format, kFormatNV12);
  EXPECT_EQ(got.value->stride, 6 * 640);
  ASSERT_EQ(got.value->pixels.size(), 640u * 360 * 3 / 2);
  EXPECT_EQ(got.value->pixels.front(), 8);
  EXPECT_EQ(got.value->pixels.back(), 8);
  auto publish_time = client->LastUpdate();
  ASSERT_TRUE(publish_time.ok());
  EXPECT_EQ(std::chrono::duration_cast<Ticks>(publish_time.value.time_since_epoch()).count(),
            got.value->time_ticks);
}

// A reader that holds frame `shown` gets a copy only of another frame; the
// fetch is stamped either way.
TEST(FrameMemory, AReaderHoldingTheNewestFrameGetsNoCopyOfIt) {
  const std::string name = unique_name("new");
  dshow::Server server(name);
  ASSERT_TRUE(server.has_view());
  auto client = CreateClient(name);
  publish(server, 64, 32, 1);
  publish(server, 64, 32, 2);
  struct Case {
    int32_t shown;
    int32_t got;  // 0: nothing
  } cases[] = {{0, 2}, {2, 0}, {1, 2}, {3, 2}, {-1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    auto raw = platform::mapping::SharedMemory::Open(name, 99532904);
    ASSERT_NE(raw, nullptr);
    write_at<int64_t>(raw->data(), 16, 0);
    auto got = client->GetNewFrame(c.shown);
    ASSERT_TRUE(got.ok());
    EXPECT_GT(read_at<int64_t>(raw->data(), 16), 0) << "the fetch is stamped";
    if (c.got == 0) {
      EXPECT_EQ(got.value, nullptr);
      continue;
    }
    ASSERT_NE(got.value, nullptr);
    EXPECT_EQ(got.value->number, c.got);
    EXPECT_EQ(got.value->pixels.front(), 2);
  }
  publish(server, 64, 32, 3);
  auto next = client->GetNewFrame(2);
  ASSERT_TRUE(next.ok());
  ASSERT_NE(next.value, nullptr);
  EXPECT_EQ(next.value->number, 3);
}

// The reader copies into the bytes of its last copy again once no caller holds
// it; a copy still held keeps its bytes.
TEST(FrameMemory, AHeldCopyKeepsItsBytesWhenTheNextIsRead) {
  const std::string name = unique_name("held");
  dshow::Server server(name);
  ASSERT_TRUE(server.has_view());
  auto client = CreateClient(name);
  publish(server, 64, 32, 1);
  auto first = client->GetFrame().value;
  ASSERT_NE(first, nullptr);
  publish(server, 64, 32, 2);
  auto second = client->GetFrame().value;
  ASSERT_NE(second, nullptr);
  const std::vector<uint8_t> ones(64 * 32 * 3 / 2, 1), twos(64 * 32 * 3 / 2, 2),
      threes(64 * 32 * 3 / 2, 3);
  EXPECT_EQ(first->pixels, ones);
  EXPECT_EQ(second->pixels, twos);
  const uint8_t* released = second->pixels.data();
  second.reset();
  publish(server, 64, 32, 3);
  auto third = client->GetFrame().value;
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->pixels, threes);
  EXPECT_EQ(third->pixels.data(), released) << "the released copy's bytes are taken again";
  EXPECT_EQ(first->pixels, ones);
}

TEST(FrameMemory, UndersizedObjectCannotBeViewed) {
  const std::string name = unique_name("small");
  auto small = platform::mapping::SharedMemory::Create(name, 4096);
  ASSERT_NE(small, nullptr);
  auto client = CreateClient(name);
  EXPECT_EQ(client->GetFrame().error, "cant view file mapping");
  EXPECT_EQ(client->LastUpdate().error, "cant view file mapping");
}

// Header and slot fields that no writer produces must never lead to a copy.
TEST(FrameMemory, ReaderRejectsBadFieldsBeforeCopying) {
  const std::string name = unique_name("bad");
  dshow::Server server(name);
  ASSERT_TRUE(server.has_view());
  publish(server, 64, 64, 1);  // frame 1 in slot 1
  auto raw = platform::mapping::SharedMemory::Open(name, 99532904);
  ASSERT_NE(raw, nullptr);
  void* base = raw->data();
  const size_t s1 = slot_offset(1);
  struct Case {
    const char* what;
    int32_t newest, number, width, height;
    uint32_t format;
  } cases[] = {
      {"negative newest", -3, -3, 64, 64, kFormatNV12},
      {"number mismatch", 1, 4, 64, 64, kFormatNV12},
      {"zero width", 1, 1, 0, 64, kFormatNV12},
      {"negative height", 1, 1, 64, -2, kFormatNV12},
      {"odd width", 1, 1, 63, 64, kFormatNV12},
      {"odd height", 1, 1, 64, 63, kFormatNV12},
      {"larger than a slot", 1, 1, 7680, 4320, kFormatNV12},
      {"overflowing product", 1, 1, 0x40000000, 0x40000000, kFormatNV12},
      {"rgba larger than a slot", 1, 1, 3840, 2161, 0x0101041B},
      {"unknown format", 1, 1, 64, 64, 0x7F000000},
  };
  auto client = CreateClient(name);
  for (const Case& c : cases) {
    write_at(base, 4, c.newest);
    const size_t s = slot_offset(slot_of(c.newest < 0 ? 1 : c.newest));
    write_at(base, s + 0, c.number);
    write_at(base, s + 4, c.width);
    write_at(base, s + 8, c.height);
    write_at(base, s + 12, c.format);
    auto got = client->GetFrame();
    ASSERT_TRUE(got.ok()) << c.what;
    EXPECT_EQ(got.value, nullptr) << c.what;
  }
  // An interleaved frame that fits is handed over as it stands.
  write_at(base, 4, int32_t{1});
  write_at(base, s1 + 0, int32_t{1});
  write_at(base, s1 + 4, int32_t{3});
  write_at(base, s1 + 8, int32_t{5});
  write_at(base, s1 + 12, uint32_t{0x01010318});
  auto rgb = client->GetFrame();
  ASSERT_NE(rgb.value, nullptr);
  EXPECT_EQ(rgb.value->pixels.size(), 45u);
  EXPECT_EQ(rgb.value->stride, 9);
}

TEST(FrameMemory, WriterRefusesFramesThatDoNotFitAndPublishesNothing) {
  const std::string name = unique_name("refuse");
  dshow::Server server(name);
  ASSERT_TRUE(server.has_view());
  publish(server, 3840, 2160, 9);  // 12,441,600 bytes fit
  EXPECT_FALSE(server.GetBuffer(kFormatNV12, 7680, 4320));
  server.Commit();
  EXPECT_FALSE(server.GetBuffer(kFormatNV12, 1281, 720));
  server.Commit();
  auto got = CreateClient(name)->GetFrame();
  ASSERT_NE(got.value, nullptr);
  EXPECT_EQ(got.value->number, 1);
  EXPECT_EQ(got.value->width, 3840);
}

TEST(FrameMemory, NewestWrapsAtTheTopOfInt32KeepingTheRing) {
  EXPECT_EQ(next_frame_number(0), 1);
  EXPECT_EQ(next_frame_number(2147483646), 2147483647);
  // 2^31 - 1 sits in slot 1; the next frame goes to slot 2 as number 2.
  EXPECT_EQ(next_frame_number(2147483647), 2);

  const std::string name = unique_name("wrap");
  dshow::Server server(name);
  ASSERT_TRUE(server.has_view());
  auto raw = platform::mapping::SharedMemory::Open(name, 99532904);
  ASSERT_NE(raw, nullptr);
  write_at(raw->data(), 4, int32_t{2147483647});
  publish(server, 64, 64, 1);
  EXPECT_EQ(read_at<int32_t>(raw->data(), 4), 2);
  EXPECT_EQ(read_at<int32_t>(raw->data(), slot_offset(2)), 2);
  publish(server, 64, 64, 2);
  EXPECT_EQ(read_at<int32_t>(raw->data(), slot_offset(0)), 3);
  auto got = CreateClient(name)->GetFrame();
  ASSERT_NE(got.value, nullptr);
  EXPECT_EQ(got.value->number, 3);
  EXPECT_EQ(got.value->pixels[0], 2);
}

// The writer coming round to the slot a reader is copying must be noticed.
TEST(FrameMemory, CopyOvertakenByTheWriterIsDetected) {
  const std::string name = unique_name("torn");
  dshow::Server server(name);
  ASSERT_TRUE(server.has_view());
  auto raw = platform::mapping::SharedMemory::Open(name, 99532904);
  const auto& m = *static_cast<const FrameMapping*>(raw->data());
  publish(server, 64, 64, 1);

  SlotInfo info;
  ASSERT_EQ(check_newest(m, raw->size(), &info), SlotCheck::kReady);
  EXPECT_EQ(info.number, 1);
  publish(server, 64, 64, 2);
  EXPECT_TRUE(slot_unchanged(info)) << "the next frame goes to another slot";
  publish(server, 64, 64, 3);
  ASSERT_TRUE(server.GetBuffer(kFormatNV12, 64, 64));  // frame 4 takes slot 1 again
  EXPECT_FALSE(slot_unchanged(info));
}

void truncate_object(const std::string& name, off_t size) {
  const int fd = shm_open(platform::mapping::SystemName(name).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

// What other programs of the same user may do to the memory while the writer
// runs, between two frames or while one is being written: the writer lives on,
// and from its next frame on a reader that comes later gets its frames again.
TEST(FrameMemory, WriterOutlivesOthersTouchingTheMemory) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> disturb;
  } cases[] = {
      {"a second writer comes and goes", [](const std::string& n) { dshow::Server second(n); }},
      {"another build's writer removes the name",
       [](const std::string& n) { shm_unlink(platform::mapping::SystemName(n).c_str()); }},
      {"the name is taken by a small object",
       [](const std::string& n) {
         const std::string sys = platform::mapping::SystemName(n);
         shm_unlink(sys.c_str());
         const int fd = shm_open(sys.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(ftruncate(fd, 4096), 0);
         close(fd);
       }},
      {"truncated to nothing", [](const std::string& n) { truncate_object(n, 0); }},
      {"cut to the header", [](const std::string& n) { truncate_object(n, 32); }},
  };
  enum When { kBetweenFrames, kBeforeThePixels, kAfterThePixels };
  for (const Case& c : cases) {
    for (const When when : {kBetweenFrames, kBeforeThePixels, kAfterThePixels}) {
      SCOPED_TRACE(std::string(c.what) + (when == kBetweenFrames     ? ", between frames"
                                          : when == kBeforeThePixels ? ", before the pixels"
                                                                     : ", after the pixels"));
      const std::string name = unique_name("touched");
      dshow::Server server(name);
      ASSERT_TRUE(server.has_view()) << server.error();
      publish(server, 64, 64, 1);
      if (when == kBetweenFrames) {
        c.disturb(name);
      } else {
        BufferView buf = server.GetBuffer(kFormatNV12, 64, 64);
        ASSERT_TRUE(buf);
        if (when == kBeforeThePixels) c.disturb(name);
        std::memset(buf.data, 9, 64 * 64 * 3 / 2);  // past the end of a cut object: no fault
        if (when == kAfterThePixels) c.disturb(name);
        server.Commit();  // dropped when the memory changed under it
      }
      server.LastUpdate();
      (void)CreateClient(name)->GetFrame();  // whatever it finds, it does not fault

      publish(server, 64, 64, 2);
      auto got = CreateClient(name)->GetFrame();
      ASSERT_TRUE(got.ok()) << got.error;
      ASSERT_NE(got.value, nullptr);
      EXPECT_EQ(got.value->pixels.front(), 2);
      EXPECT_EQ(got.value->pixels.back(), 2);
    }
  }
}

// A process of the same user cutting the memory short and growing it again
// in a loop while this one writes and reads frames: whatever each copy runs
// into, both sides live on, and once the other process stops, the frames
// written are read whole again.
TEST(FrameMemory, WriterAndReaderOutliveAProcessCuttingTheMemoryInALoop) {
  const std::string name = unique_name("cutter");
  dshow::Server server(name);
  ASSERT_TRUE(server.has_view()) << server.error();
  testing::CutterProcess cutter(name);
  ASSERT_TRUE(cutter.started());
  constexpr int32_t kWidth = 1280, kHeight = 720;
  auto client = CreateClient(name);
  for (int i = 0; i < 300; ++i) {
    if (BufferView buf = server.GetBuffer(kFormatNV12, kWidth, kHeight)) {
      std::memset(buf.data, 5, frame_bytes(kFormatNV12, kWidth, kHeight));
      server.Commit();
    }
    // A frame cut short and grown back between two touches reads as zeros;
    // whoever can do that can write the memory anyway.
    (void)client->GetFrame();
    (void)client->LastUpdate();
    (void)server.LastUpdate();
  }
  cutter.Stop();

  publish(server, kWidth, kHeight, 6);
  auto got = client->GetFrame();
  ASSERT_TRUE(got.ok()) << got.error;
  ASSERT_NE(got.value, nullptr);
  EXPECT_EQ(got.value->pixels.front(), 6);
  EXPECT_EQ(got.value->pixels.back(), 6);
}

// The frame number and first byte another process reads, or -1 when none.
std::pair<int, int> read_in_child(const std::string& name) {
  int fds[2];
  if (pipe(fds) != 0) return {-2, -2};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    auto got = CreateClient(name)->GetFrame();
    int out[2] = {-1, -1};
    if (got.ok() && got.value != nullptr) out[0] = got.value->number, out[1] = got.value->pixels[0];
    (void)!write(fds[1], out, sizeof out);
    _exit(0);
  }
  close(fds[1]);
  int in[2] = {-2, -2};
  (void)!read(fds[0], in, sizeof in);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return {in[0], in[1]};
}

TEST(FrameMemory, ReaderProcessTakesTheNewestCompleteFrame) {
  const std::string name = unique_name("newest");
  dshow::Server server(name);
  ASSERT_TRUE(server.has_view());
  EXPECT_EQ(read_in_child(name), std::make_pair(-1, -1)) << "nothing committed yet";
  for (int m = 1; m <= 5; ++m) publish(server, 320, 240, static_cast<uint8_t>(10 * m));
  EXPECT_EQ(read_in_child(name), std::make_pair(5, 50));
  // Frame 6 is being written: readers keep taking frame 5.
  BufferView next = server.GetBuffer(kFormatNV12, 320, 240);
  ASSERT_TRUE(next);
  std::memset(next.data, 60, 1000);
  EXPECT_EQ(read_in_child(name), std::make_pair(5, 50));
  std::memset(next.data, 60, 320 * 240 * 3 / 2);
  server.Commit();
  EXPECT_EQ(read_in_child(name), std::make_pair(6, 60));
}

// A reader in another process racing a writer that never pauses: every frame
// it is handed is a single frame (all bytes equal) and numbers never go back.
// The writer overtakes most copies of a large frame, so small frames come
// between the large ones: copies of those mostly finish in time and the race
// hands frames over however loaded the machine is.
TEST(FrameMemory, ReaderProcessNeverGetsATornFrameFromARacingWriter) {
  const std::string name = unique_name("race");
  dshow::Server server(name);
  ASSERT_TRUE(server.has_view());
  publish(server, 640, 480, 1);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto client = CreateClient(name);
    int good = 0, last = 0, status = 0;
    // At least 3000 reads, and on until a frame was handed over (a minute at most).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int i = 0; status == 0 && (i < 3000 || (good == 0 && std::chrono::steady_clock::now() < give_up));
         ++i) {
      auto got = client->GetFrame();
      if (!got.ok()) status = 2;
      if (got.value == nullptr) continue;
      const auto& px = got.value->pixels;
      const uint8_t first = px[0];
      // All bytes equal: the buffer matches itself shifted by one.
      if (std::memcmp(px.data(), px.data() + 1, px.size() - 1) != 0) status = 3;
      if (first != static_cast<uint8_t>(got.value->number)) status = 4;
      if (got.value->number < last) status = 5;
      last = got.value->number;
      ++good;
    }
    if (status == 0 && good == 0) status = 6;
    (void)!write(ready[1], "x", 1);
    _exit(status);
  }
  close(ready[1]);
  // Publish as fast as possible until the reader is done.
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    char c;
    (void)!read(ready[0], &c, 1);
    done = true;
  });
  int number = 2;
  while (!done) {
    const bool large = number % 2 == 1;
    publish(server, large ? 640 : 64, large ? 480 : 48, static_cast<uint8_t>(number));
    ++number;
  }
  waiter.join();
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2 open failed, 3 torn frame, 4 wrong bytes, "
                                       "5 number went back, 6 no frame";
}

}  // namespace
}  // namespace vcam
