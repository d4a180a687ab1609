// The chip interface over the camera's extension units: each access is one or
// two extension-unit requests on a short-lived worker bounded in time (flash
// writes excepted), with the chip's wire payloads. Every access is admitted by
// the process's chip gate (transport_gate.h): refused while another thread's
// firmware burn holds the chip, and silent once it has been answered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/capture/controls/xu.h"
#include "platform/thread/timed_call.h"
#include "sonix/interface.h"

namespace platform::capture {
class Filter;
}

namespace sonix {

// Property-set GUIDs of the chip's extension unit (unit 3) and the auxiliary unit.
controls::Guid ChipUnitGuid();
controls::Guid AuxUnitGuid();

// How long one exchange's worker may take to begin running, and then to end
// (a register read, a SET and a GET on one worker, gets twice as long to end).
inline constexpr platform::thread::TimeLimits kExchangeTimeLimits{std::chrono::milliseconds(1000),
                                                                  std::chrono::milliseconds(100)};

class DShow final : public Interface {
 public:
  // `chip_unit_id` and `aux_unit_id` are the camera's own unit numbers for the
  // two property sets; the auxiliary unit may be absent.
  DShow(std::shared_ptr<controls::XuTransport> control, uint8_t chip_unit_id,
        std::optional<uint8_t> aux_unit_id, platform::thread::TimeLimits limits = kExchangeTimeLimits);

  bool RegisterRead(uint16_t address, uint8_t& value) override;
  bool RegisterWrite(uint16_t address, uint8_t value) override;
  bool ROMRead(uint16_t address, void* out) override;
  bool FlashRead(uint32_t address, void* out, int length) override;
  bool FlashWrite(uint32_t address, const void* data, int length) override;
  bool XURead(uint8_t unit, uint8_t selector, void* buffer, int length) override;
  bool XUWrite(uint8_t unit, uint8_t selector, const void* buffer, int length) override;

  uint8_t chip_unit_id() const { return chip_unit_; }

 private:
  std::shared_ptr<controls::XuTransport> control_;
  uint8_t chip_unit_;
  std::optional<uint8_t> aux_unit_;
  platform::thread::TimeLimits limits_;
};

// The index among the camera's extension units of the first one with the chip's
// GUID that answers a probe within 1000 ms, its unit id in `unit_id`; -1 if none.
int GetControl(const std::shared_ptr<controls::XuTransport>& control, uint8_t* unit_id);

// Chip access for a camera, or empty when it has no chip unit that answers.
std::shared_ptr<Interface> Create(std::shared_ptr<controls::XuTransport> control);
// Chip access for the camera behind a capture filter; empty when it has none.
std::shared_ptr<Interface> Create(const std::shared_ptr<platform::capture::Filter>& filter);

namespace internal {
// Runs one exchange on its own worker; true only when it finished within
// `limit_ms` and reported success. An abandoned exchange owns its buffers.
bool callWithTimeLimit(std::function<bool()> task, int limit_ms);
}  // namespace internal

}  // namespace sonix
