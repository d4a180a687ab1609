// The firmware burn behind "sonix.burn_fw": a worker thread reads the image file
// and burns it into the camera chip's flash, answering the request when the burn
// ends; the burn's progress is kept for ("sonix", "burn_fw_progress_req").
//
// Rules kept here because a half-written flash leaves the camera without a
// working firmware:
// - one burn at a time in the process (the chip gate's burn request,
//   sonix/transport_gate.h): a request while a burn runs is refused at once
//   and the running burn's progress is left alone;
// - the file is opened once and checked on the open handle: only a regular file
//   of 1 to 262,144 bytes, read in full, is looked at;
// - before anything is erased the image is read as the chip will read it: a
//   whole image (the flash the burn rewrites), its boot header marked, and a
//   firmware version the program accepts where this chip keeps it, and every
//   byte of it the one the offer's digest names (an image with no digest
//   cannot be checked and is refused); anything else is refused with the
//   reason, which the updates page shows;
// - after the burn the chip must report the image's version, else it failed;
// - the burner waits for a running burn before it is destroyed.
//
// Threads: burn_fw and the destructor run on one thread at a time (the backend
// loop, then the thread that tears the backend down); the worker works only on
// its own copies and the chip reference it was handed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus/rpc.h"
#include "sonix/interface.h"

namespace backend {

// The fraction of the current or last burn reported so far, 0 to 1: 0 at
// start and when each worker starts, then whatever the burn last reported.
extern std::atomic<float> burn_progress;

// The burn's progress callback: stores the fraction (the context is not read).
void on_burn_progress(void* context, float fraction);

// The lower-case hex SHA-256 of an image, as an offer's "sha256" gives it.
std::string FirmwareDigest(const std::vector<uint8_t>& image);

// The largest image the chip's flash takes.
inline constexpr int64_t kMaxFirmwareBytes = 262144;

class FirmwareBurner {
 public:
  FirmwareBurner();
  ~FirmwareBurner();
  FirmwareBurner(const FirmwareBurner&) = delete;
  FirmwareBurner& operator=(const FirmwareBurner&) = delete;

  // params: {"path": the image file name, UTF-8, "sha256": the digest of the
  // image the offer names}. Starts the worker with its own copies and
  // returns; the worker resolves true after a verified burn whose version the
  // chip reports, or rejects with "invalid param", "sonix isnt available", "fw
  // file not found", the reason the file or its image is refused ("fw file is
  // empty", "fw file does not match its digest", ...), "update fw progress
  // error" or, when the
  // chip reports another version after the burn, "fw version check failed
  // after the burn". While a burn runs, rejects "fw burn in progress" at once.
  void burn_fw(const rpc::PromisePtr& promise, const nlohmann::json& params,
               std::shared_ptr<sonix::Interface> chip);

  // The data of ("system", "fw_update_progress"): {"percent": burn_progress}.
  static nlohmann::json progress();

 private:
  // The worker's body: why the request is refused, nothing for true.
  static std::optional<std::string> burn_fw_worker(const nlohmann::json& params,
                                                   const std::shared_ptr<sonix::Interface>& chip);

  // The gate's burn request is under way from the request until the worker's
  // burn has ended; it ends before the answer goes out, so a caller that
  // answers the answer with a new request is not refused.
  std::thread worker_;
};

}  // namespace backend
