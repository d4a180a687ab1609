#include "backend/firmware_burn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backend/sonix_handler.h"
#include "bus/test_endpoint.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"
#include "sonix/commands.h"
#include "sonix/test_fixture.h"
#include "sonix/test_image.h"
#include "sonix/transport_gate.h"

namespace backend {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Bytes of no image at all.
std::vector<uint8_t> MakeImage(size_t size, unsigned seed = 5) {
  std::vector<uint8_t> image(size);
  std::mt19937 rng(seed);
  for (auto& b : image) b = static_cast<uint8_t>(rng());
  return image;
}

// A whole image the chip boots, with the version the camera family ships.
std::vector<uint8_t> Whole(unsigned seed = 5) { return sonix::testing::FirmwareImage(kReferenceFirmwareText, seed); }

// One request's answer, settled on whichever thread the burn's worker runs.
class Answer {
 public:
  rpc::PromisePtr promise() {
    auto p = promise::make_promise();
    p->resolve_callback = [this](const Json& v) { Settle(v, std::nullopt); };
    p->reject_callback = [this](const Json& e) { Settle(std::nullopt, e); };
    return p;
  }
  // Waits (boundedly) for the answer; false when none came.
  bool Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return settlements_ > 0; });
  }
  bool settled() {
    std::lock_guard lock(mutex_);
    return settlements_ > 0;
  }
  std::optional<Json> value() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  std::optional<Json> error() {
    std::lock_guard lock(mutex_);
    return error_;
  }
  int settlements() {
    std::lock_guard lock(mutex_);
    return settlements_;
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  void Settle(std::optional<Json> value, std::optional<Json> error) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    error_ = std::move(error);
    thread_ = std::this_thread::get_id();
    ++settlements_;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Json> value_, error_;
  int settlements_ = 0;
  std::thread::id thread_;
};

// The chip as the burn sees it, held still at one flash write until released,
// noting the burn's progress at every flash write.
class PausingChip final : public sonix::Interface {
 public:
  PausingChip(std::shared_ptr<sonix::Interface> inner, int pause_at_write)
      : inner_(std::move(inner)), pause_at_(pause_at_write) {}

  bool RegisterRead(uint16_t a, uint8_t& v) override { return inner_->RegisterRead(a, v); }
  bool RegisterWrite(uint16_t a, uint8_t v) override { return inner_->RegisterWrite(a, v); }
  bool ROMRead(uint16_t a, void* out) override { return inner_->ROMRead(a, out); }
  bool FlashRead(uint32_t a, void* out, int n) override { return inner_->FlashRead(a, out, n); }
  bool XURead(uint8_t u, uint8_t s, void* b, int n) override { return inner_->XURead(u, s, b, n); }
  bool XUWrite(uint8_t u, uint8_t s, const void* b, int n) override { return inner_->XUWrite(u, s, b, n); }
  bool FlashWrite(uint32_t a, const void* data, int n) override {
    std::unique_lock lock(mutex_);
    progress_.push_back(burn_progress.load());
    if (++writes_ == pause_at_) {
      paused_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    lock.unlock();
    return inner_->FlashWrite(a, data, n);
  }

  bool WaitPaused() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return paused_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<float> progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }

 private:
  std::shared_ptr<sonix::Interface> inner_;
  const int pause_at_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int writes_ = 0;
  bool paused_ = false, released_ = false;
  std::vector<float> progress_;
};

// The burn's own log lines (the chip library logs under the same tag): its
// steps and its reasons, which all begin "fw ".
std::vector<std::string> BurnLog() {
  static const std::vector<std::string> kLines = {"-----BURN FIRMWARE----", "start burner fw, please wait",
                                                  "burner fw success", "update fw progress error",
                                                  "sonix isnt available"};
  std::vector<std::string> lines;
  for (const auto& line : platform::vandrel::testing::logged()) {
    const bool burns = std::find(kLines.begin(), kLines.end(), line.message) != kLines.end() ||
                       line.message.rfind("fw ", 0) == 0;
    if (line.tag != "sonix" || !burns) continue;
    lines.push_back((line.level == 2 ? "E " : line.level == 0 ? "I " : "? ") + line.message);
  }
  return lines;
}

class FirmwareBurnTest : public sonix::testing::SimChipTest {
 protected:
  void SetUp() override {
    SimChipTest::SetUp();
    chip->SetRomRecord(0xBFF8, "215R", 1);
    platform::vandrel::testing::reset();
  }

  // A file of `bytes` under the temporary home.
  std::string File(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = home.path() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The params of a burn of the image at `path` as an update offers it:
  // with the digest of what the file holds.
  static Json Offered(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return {{"path", path}, {"sha256", FirmwareDigest(bytes)}};
  }

  void Burn(FirmwareBurner& burner, Answer& answer, const Json& params, std::shared_ptr<sonix::Interface> on) {
    burner.burn_fw(answer.promise(), params, std::move(on));
  }

  // A burn with `params` is refused with `error`, logged as the reason,
  // before the chip's flash is erased or written.
  void ExpectRefusedBeforeErasing(FirmwareBurner& burner, const Json& params, const std::string& error) {
    platform::vandrel::testing::reset();
    const auto flash = chip->flash();
    const int64_t writes = chip->flash_writes(), erases = chip->spi_erases();
    Answer answer;
    Burn(burner, answer, params, device);
    ASSERT_TRUE(answer.Wait());
    EXPECT_EQ(answer.error(), Json(error));
    EXPECT_EQ(chip->flash_writes(), writes);
    EXPECT_EQ(chip->spi_erases(), erases);
    EXPECT_TRUE(chip->flash() == flash);
    EXPECT_EQ(FirmwareBurner::progress(), Json({{"percent", 0.0}}));
    EXPECT_EQ(BurnLog(), (std::vector<std::string>{"I -----BURN FIRMWARE----", "E " + error}));
  }

  // The flash holds the image, the serial-number sector aside (never burnt).
  bool FlashHolds(const std::vector<uint8_t>& image) {
    auto flash = chip->flash();
    for (size_t a = 0; a < image.size(); ++a)
      if ((a < 0x3E000 || a >= 0x3F000) && flash[a] != image[a]) return false;
    return true;
  }

  platform::testing::TempHome home;
};

TEST(FirmwareBurnProgress, IsZeroBeforeAnyBurn) {
  // In a fresh process: the value is process-wide and other tests burn.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(FirmwareBurner::progress().dump() == R"({"percent":0.0})" ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(FirmwareBurnTest, TheRequestReturnsAtOnceAndTheWorkerAnswersAfterAVerifiedBurn) {
  const auto image = Whole();
  const std::string path = File("fw.bin", image);
  auto pausing = std::make_shared<PausingChip>(device, 300);
  FirmwareBurner burner;
  Answer answer;
  Burn(burner, answer, Offered(path), pausing);
  // Returned while the worker is held inside the burn.
  ASSERT_TRUE(pausing->WaitPaused());
  EXPECT_FALSE(answer.settled());
  EXPECT_TRUE(sonix::BurnRequestUnderWay());
  const double midway = FirmwareBurner::progress()["percent"].get<double>();
  EXPECT_GT(midway, 0.0);
  EXPECT_LT(midway, 1.0);
  pausing->Release();
  ASSERT_TRUE(answer.Wait());
  EXPECT_EQ(answer.value(), Json(true));
  EXPECT_EQ(answer.settlements(), 1);
  EXPECT_NE(answer.thread(), std::this_thread::get_id());
  EXPECT_EQ(FirmwareBurner::progress(), Json({{"percent", 1.0}}));
  // The fractions the burn reported rose from 0, through the middle, to 1.
  auto seen = pausing->progress();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0.0f);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](float f) { return f > 0.0f && f < 1.0f; }), 0);
  EXPECT_TRUE(FlashHolds(image));
  EXPECT_EQ(BurnLog(), (std::vector<std::string>{"I -----BURN FIRMWARE----", "I start burner fw, please wait",
                                                 "I burner fw success"}));
}

TEST_F(FirmwareBurnTest, RefusalsBeforeTheChipIsTouched) {
  // Each case follows a finished burn, so "progress 0" is the worker's reset.
  const std::string good = File("good.bin", Whole());
  const std::string oversized = File("big.bin", MakeImage(300000));
  const std::string empty = File("empty.bin", {});
  const std::string fifo = home.path() + "/fw.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = home.path() + "/folder";
  fs::create_directory(directory);
  struct Case {
    const char* name;
    Json params;
    bool with_chip;
    const char* error;
    std::vector<std::string> log;
  };
  // Refused with its reason, which the updates page shows.
  const auto checked = [](const std::string& reason) {
    return std::vector<std::string>{"I -----BURN FIRMWARE----", "E " + reason};
  };
  const Case cases[] = {
      {"no params", Json::object(), true, "invalid param", {}},
      {"a path that is no text", {{"path", 5}}, true, "invalid param", {}},
      {"params that are no object", Json(good), true, "invalid param", {}},
      {"no chip", {{"path", good}}, false, "sonix isnt available", {"E sonix isnt available"}},
      {"a missing file", {{"path", home.path() + "/missing.bin"}}, true, "fw file not found",
       {"I -----BURN FIRMWARE----", "E fw file not found"}},
      {"a name with a zero byte", {{"path", good + std::string("\0x", 2)}}, true, "fw file not found",
       {"I -----BURN FIRMWARE----", "E fw file not found"}},
      {"300000 bytes", {{"path", oversized}}, true, "fw file is too large: 300000 bytes, at most 262144",
       checked("fw file is too large: 300000 bytes, at most 262144")},
      {"an empty file", {{"path", empty}}, true, "fw file is empty", checked("fw file is empty")},
      {"a FIFO", {{"path", fifo}}, true, "fw file is not a regular file", checked("fw file is not a regular file")},
      {"a folder", {{"path", directory}}, true, "fw file is not a regular file",
       checked("fw file is not a regular file")},
  };
  FirmwareBurner burner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer done;
    Burn(burner, done, Offered(good), direct);
    ASSERT_TRUE(done.Wait());
    ASSERT_EQ(done.value(), Json(true));
    ASSERT_EQ(FirmwareBurner::progress(), Json({{"percent", 1.0}}));
    platform::vandrel::testing::reset();
    const int64_t requests = chip->requests();

    Answer answer;
    Burn(burner, answer, c.params, c.with_chip ? direct : nullptr);
    ASSERT_TRUE(answer.Wait());
    EXPECT_EQ(answer.error(), Json(c.error));
    EXPECT_EQ(answer.settlements(), 1);
    EXPECT_EQ(chip->requests(), requests);
    EXPECT_EQ(FirmwareBurner::progress(), Json({{"percent", 0.0}}));
    EXPECT_EQ(BurnLog(), c.log);
  }
}

// Files the chip could not boot, read as the chip will read them, are refused
// with the reason before anything is erased; the chip keeps what it holds.
TEST_F(FirmwareBurnTest, ImagesTheChipCannotBootAreRefusedBeforeAnythingIsErased) {
  const std::string family = std::string(kReferenceFirmwareText).substr(0, kFirmwarePrefixLength);
  const std::string held = family + "0000000001";
  sonix::testing::PutFirmwareVersion(held, [&](uint32_t at, const std::string& t) {
    chip->set_flash(at, {t.begin(), t.end()});
  });
  const auto whole = Whole();
  auto blank_header = whole;
  std::fill_n(blank_header.begin() + 0x160, 4, 0xFF);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;
  };
  const Case cases[] = {
      {"half an image", {whole.begin(), whole.begin() + 131072},
       "fw file has the wrong size for this camera: 131072 bytes, not 262144"},
      {"1000 bytes", MakeImage(1000), "fw file has the wrong size for this camera: 1000 bytes, not 262144"},
      {"256 KiB of random bytes", MakeImage(262144), "fw file has no valid version"},
      {"a blank boot header", blank_header, "fw file has no valid header"},
      {"a build number with letters", sonix::testing::FirmwareImage(family + "12345abcde"),
       "fw file has no valid version"},
      {"another camera's firmware", sonix::testing::FirmwareImage("03.01XY-0000-ZZ2026-11-021123456789"),
       "fw file has no valid version"},
  };
  FirmwareBurner burner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedBeforeErasing(burner, {{"path", File("fw.bin", c.bytes)}}, c.error);
  }
  std::string version;
  ASSERT_TRUE(sonix::FirmwareVersionRead(direct, version));
  EXPECT_EQ(version, held);
}

// An image that passes every look at its header and version but is not, byte
// for byte, the one its offer names, or that came with no digest at all, is
// refused before anything is erased.
TEST_F(FirmwareBurnTest, ImagesThatAreNotTheOfferedOneAreRefusedBeforeAnythingIsErased) {
  const auto genuine = Whole();
  const std::string digest = FirmwareDigest(genuine);
  auto zeros_behind = genuine;  // its first 12 KiB, header and version included, then zeros
  std::fill(zeros_behind.begin() + 12 * 1024, zeros_behind.end(), 0);
  auto random_middle = genuine;
  std::mt19937 rng(11);
  for (size_t a = 0x10000; a < 0x30000; ++a) random_middle[a] = static_cast<uint8_t>(rng());
  const std::string kNoDigest =
      "fw file cannot be checked: it came with no digest, and this camera's firmware carries no checksum of its own";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<Json> sha256;
    std::string error;
  };
  const Case cases[] = {
      {"the first 12 KiB, then zeros", zeros_behind, Json(digest), "fw file does not match its digest"},
      {"0x10000-0x2FFFF random", random_middle, Json(digest), "fw file does not match its digest"},
      {"one byte changed", [&] { auto b = genuine; b[0x3F123] ^= 1; return b; }(), Json(digest),
       "fw file does not match its digest"},
      {"a digest that is no text", genuine, Json(5), "fw file does not match its digest"},
      {"a file picked by hand", genuine, std::nullopt, kNoDigest},
  };
  FirmwareBurner burner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json params = {{"path", File("fw.bin", c.bytes)}};
    if (c.sha256) params["sha256"] = *c.sha256;
    ExpectRefusedBeforeErasing(burner, params, c.error);
  }
  // The genuine image with its digest burns.
  Answer answer;
  Burn(burner, answer, Offered(File("fw.bin", genuine)), device);
  ASSERT_TRUE(answer.Wait());
  EXPECT_EQ(answer.value(), Json(true));
  EXPECT_TRUE(FlashHolds(genuine));
}

// The verify reads back 8 bytes of every kilobyte; the version the program
// reads of the chip is checked too, whole.
TEST_F(FirmwareBurnTest, ABurnAfterWhichTheChipReportsAnotherVersionFails) {
  chip->FlipBitOnWrite(0x2025, 0x01);  // the build number's last digit, between two sampled groups
  FirmwareBurner burner;
  Answer answer;
  Burn(burner, answer, Offered(File("fw.bin", Whole())), device);
  ASSERT_TRUE(answer.Wait());
  EXPECT_EQ(answer.error(), Json("fw version check failed after the burn"));
  EXPECT_EQ(BurnLog(), (std::vector<std::string>{"I -----BURN FIRMWARE----", "I start burner fw, please wait",
                                                 "E fw version check failed after the burn"}));
}

TEST_F(FirmwareBurnTest, WithoutAChipTheFileIsNotOpened) {
  const std::string path = File("fw.bin", Whole());
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_ACCESS), 0);
  FirmwareBurner burner;
  Answer answer;
  Burn(burner, answer, {{"path", path}}, nullptr);
  ASSERT_TRUE(answer.Wait());
  EXPECT_EQ(answer.error(), Json("sonix isnt available"));
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0);  // nothing happened to the file
  // The watch itself works: a burn with a chip opens the file.
  Answer burned;
  Burn(burner, burned, Offered(path), device);
  ASSERT_TRUE(burned.Wait());
  EXPECT_GT(read(watch, events, sizeof events), 0);
  close(watch);
}

TEST_F(FirmwareBurnTest, ASecondRequestDuringABurnIsRefusedAndLeavesItAlone) {
  const auto image = Whole();
  const std::string first_path = File("first.bin", image);
  const std::string second_path = File("second.bin", Whole(9));
  auto pausing = std::make_shared<PausingChip>(device, 300);
  FirmwareBurner burner;
  Answer first, second;
  Burn(burner, first, Offered(first_path), pausing);
  ASSERT_TRUE(pausing->WaitPaused());
  const Json midway = FirmwareBurner::progress();
  Burn(burner, second, Offered(second_path), device);
  // Refused at once, on the requesting thread, with the first burn's progress untouched.
  ASSERT_TRUE(second.settled());
  EXPECT_EQ(second.error(), Json("fw burn in progress"));
  EXPECT_EQ(second.thread(), std::this_thread::get_id());
  EXPECT_EQ(FirmwareBurner::progress(), midway);
  pausing->Release();
  ASSERT_TRUE(first.Wait());
  EXPECT_EQ(first.value(), Json(true));
  EXPECT_EQ(second.settlements(), 1);
  EXPECT_TRUE(FlashHolds(image));
  // Once it has ended, the next request burns.
  Answer third;
  Burn(burner, third, Offered(second_path), device);
  ASSERT_TRUE(third.Wait());
  EXPECT_EQ(third.value(), Json(true));
  EXPECT_TRUE(FlashHolds(Whole(9)));
}

TEST_F(FirmwareBurnTest, ANonAsciiFileNameOpensThatFile) {
  const auto image = Whole();
  const std::string path = File("fw-\xD0\xBF\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0-\xC3\xBC.bin", image);
  ASSERT_TRUE(fs::exists(fs::u8path(path)));
  FirmwareBurner burner;
  Answer answer;
  Burn(burner, answer, Offered(path), device);
  ASSERT_TRUE(answer.Wait());
  EXPECT_EQ(answer.value(), Json(true));
  EXPECT_TRUE(FlashHolds(image));
}

TEST_F(FirmwareBurnTest, ABurnerWaitsForARunningBurnBeforeItGoes) {
  const auto image = Whole();
  const std::string path = File("fw.bin", image);
  auto pausing = std::make_shared<PausingChip>(device, 100);
  auto burner = std::make_unique<FirmwareBurner>();
  Answer answer;
  Burn(*burner, answer, Offered(path), pausing);
  ASSERT_TRUE(pausing->WaitPaused());
  auto gone = std::async(std::launch::async, [&] { burner.reset(); });
  EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  pausing->Release();
  gone.get();
  EXPECT_TRUE(answer.settled());  // by the time the burner is gone
  EXPECT_EQ(answer.value(), Json(true));
  EXPECT_TRUE(FlashHolds(image));
}

// The chip handler during a burn: its own requests and events still answer,
// as the chip layer's exclusion lets them, and the burn is not disturbed.
class ChipHandlerBurnTest : public FirmwareBurnTest {
 protected:
  std::shared_ptr<Answer> Call(const std::string& method, const Json& params) {
    auto answer = std::make_shared<Answer>();
    handler.handle(answer->promise(), method, params);
    return answer;
  }
  bool Dispatch(const std::string& topic, const std::string& event) {
    return handler.dispatch(std::make_shared<const Event::Event>(Event::Event{"svclink", topic, event, nullptr}));
  }
  // The data of the events the handler published under (topic, event).
  std::vector<Json> Published(const std::string& topic, const std::string& event) {
    std::vector<Json> found;
    Event::EventPtr e;
    while (endpoint->queue()->pop(e))
      if (e->topic == topic && e->event == event) found.push_back(e->data);
    return found;
  }

  std::shared_ptr<Event::Endpoint> endpoint = running_endpoint();
  SonixHandler handler{endpoint};
};

TEST_F(ChipHandlerBurnTest, RequestsDuringABurnAreRefusedAndTheFlashStillVerifies) {
  const std::string old_version = kReferenceFirmwareText;
  const std::string new_version = old_version.substr(0, kFirmwarePrefixLength) + "0000000077";
  const std::string serial = std::string(kSerialNumberPrefix) + "000000000042";
  sonix::testing::PutFirmwareVersion(old_version, [&](uint32_t at, const std::string& t) { chip->set_flash(at, {t.begin(), t.end()}); });
  chip->set_flash(0x3E070, {serial.begin(), serial.end()});
  const auto image = sonix::testing::FirmwareImage(new_version);
  const std::string path = File("fw.bin", image);
  chip->set_reg(0x8C00, 0x11);
  auto pausing = std::make_shared<PausingChip>(device, 4000);
  handler.attach(pausing);
  EXPECT_TRUE(Dispatch("sonix", "burn_fw_progress_req"));
  auto burn = Call("sonix.burn_fw", Offered(path));
  ASSERT_TRUE(pausing->WaitPaused());
  EXPECT_FALSE(burn->settled());
  Published("", "");  // what came before

  EXPECT_TRUE(Dispatch("sonix", "burn_fw_progress_req"));
  auto progress = Published("system", "fw_update_progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_GT(progress[0]["percent"].get<double>(), 0.0);
  EXPECT_LT(progress[0]["percent"].get<double>(), 1.0);

  struct Request {
    const char* method;
    Json params;
  };
  for (const Request& r : {Request{"sonix.mic_gain_read", nullptr},
                           Request{"sonix.mic_gain_write", {{"gain", 1}, {"gain_ena", true}, {"dc_comp_ena", 0}}},
                           Request{"sonix.awb_gain", {{"r_gain", 100}, {"g_gain", 100}, {"b_gain", 100}}},
                           Request{"sonix.cam_mic_stat", false}, Request{"sonix.cam_mic_stat", true},
                           Request{"face_auto_exposure_read", nullptr}}) {
    SCOPED_TRACE(r.method);
    auto answer = Call(r.method, r.params);
    ASSERT_TRUE(answer->settled());
    EXPECT_EQ(answer->error(), Json("failed"));
  }
  EXPECT_TRUE(Dispatch("sonix", "hard_half_reset"));
  EXPECT_EQ(chip->reg(0x8C00), 0x11);  // the reset never reached the chip

  // The chip information waits for the burn (the loop with it) and then tells
  // what the chip holds, never a refused read dressed as the chip's record.
  auto info = std::async(std::launch::async, [&] { return Dispatch("sonix", "get_sonix_info"); });
  EXPECT_EQ(info.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(Published("sonix", "sonix_info").empty());
  pausing->Release();
  ASSERT_TRUE(burn->Wait());
  EXPECT_EQ(burn->value(), Json(true));
  EXPECT_TRUE(FlashHolds(image));
  ASSERT_EQ(info.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(info.get());
  EXPECT_EQ(Published("sonix", "sonix_info"),
            (std::vector<Json>{{{"fw_version", new_version}, {"serial_number", serial}}}));
  EXPECT_TRUE(Dispatch("sonix", "burn_fw_progress_req"));
  EXPECT_EQ(Published("system", "fw_update_progress"), (std::vector<Json>{{{"percent", 1.0}}}));
}

}  // namespace
}  // namespace backend
