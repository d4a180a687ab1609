#include "backend/firmware_burn.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log/logger.h"
#include "sonix/commands.h"
#include "platform/base/unique_fd.h"

namespace backend {

std::atomic<float> burn_progress{0.0f};

void on_burn_progress(void*, float fraction) { burn_progress.store(fraction, std::memory_order_relaxed); }

namespace {

using Json = nlohmann::json;

constexpr char kTag[] = "sonix";

enum class ImageFile { kRead, kNotFound, kUnusable };

using Fd = platform::base::UniqueFd;

// Opens the file once and sizes it on the open handle, so what is read is what
// was checked. Non-blocking open: a FIFO must not hang the worker before it is
// refused. Only a regular file read in full is accepted: a short read would
// otherwise burn the zeros behind it.
ImageFile ReadImage(const std::string& path, std::vector<uint8_t>& image) {
  // A name with a zero byte would open the file named by its first part.
  if (path.find('\0') != std::string::npos) return ImageFile::kNotFound;
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return ImageFile::kNotFound;
  struct stat status {};
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return ImageFile::kUnusable;
  if (status.st_size <= 0 || status.st_size > kMaxFirmwareBytes) return ImageFile::kUnusable;
  image.assign(static_cast<size_t>(status.st_size), 0);
  size_t done = 0;
  while (done < image.size()) {
    ssize_t n = read(fd.get(), image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ImageFile::kUnusable;
    done += static_cast<size_t>(n);
  }
  return ImageFile::kRead;
}

constexpr char kInvalidParam[] = "invalid param";
constexpr char kBurnFailed[] = "update fw progress error";

// Every rejection but "invalid param" is also logged, before the answer goes
// out, so the log holds the outcome by the time the caller learns it.
void Fail(const rpc::PromisePtr& promise, const char* text) {
  if (std::strcmp(text, kInvalidParam) != 0) log_error(kTag, "%s", text);
  promise->reject(Json(text));
}

}  // namespace

FirmwareBurner::FirmwareBurner() = default;

FirmwareBurner::~FirmwareBurner() {
  if (worker_.joinable()) worker_.join();
}

Json FirmwareBurner::progress() {
  return Json{{"percent", static_cast<double>(burn_progress.load(std::memory_order_relaxed))}};
}

void FirmwareBurner::burn_fw(const rpc::PromisePtr& promise, const Json& params,
                             std::shared_ptr<sonix::Interface> chip) {
  if (running()) return Fail(promise, "fw burn in progress");
  // The last worker's burn has ended; the thread is at most settling its answer.
  if (worker_.joinable()) worker_.join();
  running_.store(true, std::memory_order_release);
  try {
    worker_ = std::thread([this, promise, params, chip = std::move(chip)] {
      const char* error = burn_fw_worker(params, chip);
      running_.store(false, std::memory_order_release);
      try {
        if (error) return Fail(promise, error);
        log_info(kTag, "burner fw success");
        promise->resolve(Json(true));
      } catch (...) {
        // The answer's own delivery failed; nothing may leave the thread.
      }
    });
  } catch (const std::system_error&) {
    running_.store(false, std::memory_order_release);
    Fail(promise, kBurnFailed);
  }
}

const char* FirmwareBurner::burn_fw_worker(const Json& params, const std::shared_ptr<sonix::Interface>& chip) {
  try {
    burn_progress.store(0.0f, std::memory_order_relaxed);
    auto path = params.is_object() ? params.find("path") : params.end();
    if (!params.is_object() || path == params.end() || !path->is_string()) return kInvalidParam;
    if (!chip) return "sonix isnt available";
    log_info(kTag, "-----BURN FIRMWARE----");
    std::vector<uint8_t> image;
    switch (ReadImage(path->get<std::string>(), image)) {
      case ImageFile::kNotFound:
        return "fw file not found";
      case ImageFile::kUnusable:
        return kBurnFailed;
      case ImageFile::kRead:
        break;
    }
    log_info(kTag, "start burner fw, please wait");
    if (!sonix::FirmwareBurn(chip, image.data(), static_cast<int>(image.size()), &on_burn_progress, nullptr))
      return kBurnFailed;
    return nullptr;
  } catch (const std::exception& e) {
    // Nothing may leave the thread; the request still gets its answer.
    log_error(kTag, "firmware burn: %s", e.what());
  } catch (...) {
  }
  return kBurnFailed;
}

}  // namespace backend
