#include "backend/firmware_burn.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "absl/strings/match.h"
#include "backend/sonix_handler.h"
#include "platform/base/digest.h"
#include "platform/base/files.h"
#include "platform/base/unique_fd.h"
#include "platform/log/logger.h"
#include "sonix/chip_lib.h"
#include "sonix/commands.h"
#include "sonix/transport_gate.h"

namespace backend {

std::atomic<float> burn_progress{0.0f};

void on_burn_progress(void*, float fraction) { burn_progress.store(fraction, std::memory_order_relaxed); }

std::string FirmwareDigest(const std::vector<uint8_t>& image) {
  return platform::base::Sha256Hex(image.data(), image.size());
}

namespace {

using Json = nlohmann::json;

constexpr char kTag[] = "sonix";

using Fd = platform::base::UniqueFd;

constexpr char kInvalidParam[] = "invalid param";
constexpr char kNotFound[] = "fw file not found";
constexpr char kBurnFailed[] = "update fw progress error";

// A whole image fills the flash the burn rewrites.
constexpr int64_t kImageBytes = sonix::kMaxFirmwareLength;
static_assert(kImageBytes == kMaxFirmwareBytes);

// Why the file is not taken as an image, or nothing once `image` holds all of
// it. Opened once (without blocking, so a FIFO cannot hang the worker before
// it is refused) and sized on the open handle, so what is read is what was
// checked. A short read is refused: it would burn the zeros behind it.
std::optional<std::string> ReadImage(const std::string& path, std::vector<uint8_t>& image) {
  absl::StatusOr<Fd> fd = platform::base::OpenRegularFile(path, O_RDONLY);
  if (absl::IsFailedPrecondition(fd.status())) return "fw file is not a regular file";
  if (!fd.ok()) return kNotFound;
  struct stat status {};
  if (fstat(fd->get(), &status) != 0) return "fw file could not be read";
  if (status.st_size <= 0) return "fw file is empty";
  if (status.st_size > kMaxFirmwareBytes)
    return "fw file is too large: " + std::to_string(status.st_size) + " bytes, at most " +
           std::to_string(kMaxFirmwareBytes);
  image.assign(static_cast<size_t>(status.st_size), 0);
  const absl::StatusOr<size_t> read = platform::base::ReadFull(fd->get(), image.data(), image.size(), path);
  if (!read.ok() || *read != image.size()) return "fw file could not be read";
  return std::nullopt;
}

// Why the chip could not boot `image`, read as the chip will read it once it
// is burnt, or nothing; `version` is then what the chip will report.
std::optional<std::string> CheckImage(const std::shared_ptr<sonix::Interface>& chip, const std::vector<uint8_t>& image,
                                      std::string& version) {
  const int length = static_cast<int>(image.size());
  if (length != kImageBytes)
    return "fw file has the wrong size for this camera: " + std::to_string(length) + " bytes, not " +
           std::to_string(kImageBytes);
  if (!sonix::FirmwareImageHeaderMarked(image.data(), length)) return "fw file has no valid header";
  // The chip names where its firmware keeps the version; it did not answer.
  if (!sonix::FirmwareImageVersionRead(chip, image.data(), length, version)) return kBurnFailed;
  if (!is_fw_version_valid(version)) return "fw file has no valid version";
  return std::nullopt;
}

// Why the image is not the one its digest names, or nothing. The digest covers
// every byte the burn writes: the header mark and version above say nothing of
// the code behind them, and a half-overwritten or truncated-and-padded image
// passes both. No image of this camera family carries a checksum over its
// code, so an image that came with no digest (one the user picked by hand)
// cannot be checked and is never burnt.
std::optional<std::string> CheckDigest(const Json& params, const std::vector<uint8_t>& image) {
  auto digest = params.find("sha256");
  if (digest == params.end())
    return "fw file cannot be checked: it came with no digest, and this camera's firmware carries no "
           "checksum of its own";
  const std::string actual = FirmwareDigest(image);
  if (actual.empty()) return kBurnFailed;
  if (!digest->is_string() || !absl::EqualsIgnoreCase(digest->get<std::string>(), actual))
    return "fw file does not match its digest";
  return std::nullopt;
}

// Every rejection but "invalid param" is also logged, before the answer goes
// out, so the log holds the outcome by the time the caller learns it.
void Fail(const rpc::PromisePtr& promise, const std::string& text) {
  if (text != kInvalidParam) log_error(kTag, "%s", text.c_str());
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
  if (!sonix::BeginBurnRequest()) return Fail(promise, "fw burn in progress");
  // The last worker's burn has ended; the thread is at most settling its answer.
  if (worker_.joinable()) worker_.join();
  try {
    worker_ = std::thread([promise, params, chip = std::move(chip)] {
      const std::optional<std::string> error = burn_fw_worker(params, chip);
      sonix::EndBurnRequest();
      try {
        if (error) return Fail(promise, *error);
        log_info(kTag, "burner fw success");
        promise->resolve(Json(true));
      } catch (...) {
        // The answer's own delivery failed; nothing may leave the thread.
      }
    });
  } catch (const std::system_error&) {
    sonix::EndBurnRequest();
    Fail(promise, kBurnFailed);
  }
}

std::optional<std::string> FirmwareBurner::burn_fw_worker(const Json& params,
                                                          const std::shared_ptr<sonix::Interface>& chip) {
  try {
    burn_progress.store(0.0f, std::memory_order_relaxed);
    auto path = params.is_object() ? params.find("path") : params.end();
    if (!params.is_object() || path == params.end() || !path->is_string()) return kInvalidParam;
    if (!chip) return "sonix isnt available";
    log_info(kTag, "-----BURN FIRMWARE----");
    std::vector<uint8_t> image;
    if (std::optional<std::string> refused = ReadImage(path->get<std::string>(), image)) return refused;
    std::string version;
    if (std::optional<std::string> refused = CheckImage(chip, image, version)) return refused;
    if (std::optional<std::string> refused = CheckDigest(params, image)) return refused;
    log_info(kTag, "start burner fw, please wait");
    if (!sonix::FirmwareBurn(chip, image.data(), static_cast<int>(image.size()), &on_burn_progress, nullptr))
      return kBurnFailed;
    // The verify samples the flash; the version is what the program reads of it.
    std::string burnt;
    if (!sonix::FirmwareVersionRead(chip, burnt) || burnt != version) return "fw version check failed after the burn";
    return std::nullopt;
  } catch (const std::exception& e) {
    // Nothing may leave the thread; the request still gets its answer.
    log_error(kTag, "firmware burn: %s", e.what());
  } catch (...) {
  }
  return kBurnFailed;
}

}  // namespace backend
