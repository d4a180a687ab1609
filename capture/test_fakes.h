// Test doubles for the capture tests: a scripted camera source, a media
// control with scripted answers, a frame-collecting delegate and log capture.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "image/image.h"
#include "platform/base/mutex.h"
#include "platform/capture/source.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace capture::testing {

namespace pc = platform::capture;

// Log lines go to the services-library stand-in, which writes into $HOME: a
// fresh folder for the run, removed at its end. The scan sees the synthetic
// camera, as under ctest.
class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<platform::testing::TempHome>();
    ::setenv("TESSIK_CAMERA", "synthetic", 1);
    platform::vandrel::testing::reset();
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<platform::testing::TempHome> home_;
};

inline bool Logged(const std::string& message) {
  for (const auto& line : platform::vandrel::testing::logged())
    if (line.tag == "capture" && line.message == message) return true;
  return false;
}

// A camera whose formats and path the test chooses. It streams nothing by
// itself; Push() delivers a frame as the streaming thread would.
class FakeSource : public pc::SourceDevice {
 public:
  FakeSource(std::string path, std::vector<pc::MediaType> caps, std::string name = "Fake Camera")
      : path_(std::move(path)), name_(std::move(name)), caps_(std::move(caps)) {}
  std::string name() const override { return name_; }
  std::string path() const override { return path_; }
  std::vector<pc::MediaType> capabilities() const override { return caps_; }
  pc::HRESULT Start(const pc::MediaType& format, pc::FrameSink sink, pc::StreamLost on_lost) override {
    if (lost) throw pc::DeviceLost("gone");
    platform::MutexLock lock(mutex_);
    started_ = format;
    sink_ = std::move(sink);
    lost_ = std::move(on_lost);
    ++starts_;
    return pc::S_OK;
  }
  void Stop() override {
    platform::MutexLock lock(mutex_);
    sink_ = nullptr;
    lost_ = nullptr;
  }
  bool Push(const std::vector<uint8_t>& bytes) {
    platform::MutexLock lock(mutex_);
    if (!sink_) return false;
    sink_(bytes.data(), bytes.size());
    return true;
  }
  // Ends the stream as a failing camera does: no frame after it, the loss told.
  bool EndStream(const std::string& reason) {
    pc::StreamLost on_lost;
    {
      platform::MutexLock lock(mutex_);
      if (!sink_) return false;
      sink_ = nullptr;
      on_lost = std::move(lost_);
    }
    if (on_lost) on_lost(reason);
    return true;
  }

  // The format of the last Start, and how many Starts there were.
  pc::MediaType started() {
    platform::MutexLock lock(mutex_);
    return started_;
  }
  int starts() {
    platform::MutexLock lock(mutex_);
    return starts_;
  }

  bool lost = false;  // set by the test before the camera is used

 private:
  std::string path_, name_;
  std::vector<pc::MediaType> caps_;
  platform::Mutex mutex_;
  pc::MediaType started_ ABSL_GUARDED_BY(mutex_);
  int starts_ ABSL_GUARDED_BY(mutex_) = 0;
  pc::FrameSink sink_ ABSL_GUARDED_BY(mutex_);
  pc::StreamLost lost_ ABSL_GUARDED_BY(mutex_);
};

// Collects frames and lost-device reports; waits for them with a generous limit.
class Collector : public Delegate {
 public:
  void on_frame(std::shared_ptr<image::Image> image) override {
    platform::MutexLock lock(mutex_);
    frames_.push_back(std::move(image));
    cv_.notify_all();
  }
  void on_device_lost(const std::string& reason) override {
    platform::MutexLock lock(mutex_);
    losses_.push_back(reason);
    cv_.notify_all();
  }
  bool WaitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    platform::MutexLock lock(mutex_);
    auto reached = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return frames_.size() >= n; };
    return cv_.wait_for(lock, limit, reached);
  }
  bool WaitForLoss(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    platform::MutexLock lock(mutex_);
    auto lost = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return !losses_.empty(); };
    return cv_.wait_for(lock, limit, lost);
  }
  std::vector<std::string> losses() {
    platform::MutexLock lock(mutex_);
    return losses_;
  }
  std::vector<std::shared_ptr<image::Image>> frames() {
    platform::MutexLock lock(mutex_);
    return frames_;
  }
  size_t count() {
    platform::MutexLock lock(mutex_);
    return frames_.size();
  }
  void Clear() {
    platform::MutexLock lock(mutex_);
    frames_.clear();
  }

 private:
  platform::Mutex mutex_;
  platform::CondVar cv_;
  std::vector<std::shared_ptr<image::Image>> frames_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::string> losses_ ABSL_GUARDED_BY(mutex_);
};

// Holds a piece of work until the test lets it go, and tells the test when the
// work has reached it. Waits are bounded (a broken build fails, never hangs).
class Gate {
 public:
  static constexpr std::chrono::seconds kLimit{10};
  // On the held thread.
  void Pass() {
    platform::MutexLock lock(mutex_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, kLimit, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return open_; });
  }
  void Open() {
    platform::MutexLock lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitReached() {
    platform::MutexLock lock(mutex_);
    return cv_.wait_for(lock, kLimit, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return reached_; });
  }
  bool reached() {
    platform::MutexLock lock(mutex_);
    return reached_;
  }

 private:
  platform::Mutex mutex_;
  platform::CondVar cv_;
  bool reached_ ABSL_GUARDED_BY(mutex_) = false;
  bool open_ ABSL_GUARDED_BY(mutex_) = false;
};

// Puts `sources` behind the system device enumerator for one test.
class ScopedSources {
 public:
  explicit ScopedSources(std::vector<std::shared_ptr<pc::SourceDevice>> sources) {
    previous_ = pc::SetComponents(pc::Components{
        [sources](std::shared_ptr<pc::DeviceEnumerator>* e) {
          *e = pc::MakeDeviceEnumerator(sources);
          return pc::S_OK;
        },
        nullptr, nullptr, nullptr});
  }
  ~ScopedSources() { pc::SetComponents(previous_); }

 private:
  pc::Components previous_;
};

inline std::shared_ptr<Device> ScanOne(std::vector<std::shared_ptr<pc::SourceDevice>> sources) {
  ScopedSources scoped(std::move(sources));
  std::vector<std::shared_ptr<Device>> devices;
  if (!ScanDevices(devices) || devices.size() != 1) return nullptr;
  return devices.front();
}

}  // namespace capture::testing
