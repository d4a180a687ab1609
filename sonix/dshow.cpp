/*
 * Turns chip accesses into requests to the camera's extension units. Each access opens an
 * operation, which must get a ticket from the process-wide gate before it may send; it then builds
 * the byte payload and runs the requests on a time-limited worker. The worker works on its own
 * copy of the buffer, and the caller's data changes only after success. Flash writes skip the
 * worker and query directly. Creation first probes for the chip's unit, then binds an accessor to
 * the unit numbers it found.
 */
#include "sonix/dshow.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/thread/timed_call.h"
#include "sonix/transport_gate.h"

namespace sonix {
namespace {

using controls::XuQuery;
using internal::TransportGate;
using Buffer = std::vector<uint8_t>;

constexpr uint8_t kSelectorRegister = 1;
constexpr uint8_t kSelectorFlash = 3;
constexpr uint8_t kSelectorRom = 4;
constexpr uint8_t kChipUnit = 3;

// The payload carries only the low 16 bits of a flash address, so the bank supplies the rest.
// Addresses from 0x30000 up all give bank 3: 0x50000 yields the same bank and low bytes as
// 0x30000.
uint8_t FlashBank(uint32_t address) {
  if (address < 0x10000) return 0;
  if (address < 0x20000) return 1;
  if (address < 0x30000) return 2;
  return 3;
}

// The transport as one operation's requests reach it: each request passes the
// gate with the operation's ticket. Workers hold a copy, which keeps all three alive.
struct Link {
  std::shared_ptr<controls::XuTransport> control;
  std::shared_ptr<TransportGate> gate;
  std::shared_ptr<TransportGate::Ticket> ticket;

  int Query(uint8_t unit, uint8_t selector, XuQuery query, uint8_t* data, uint16_t length) const {
    return gate->Request(*ticket, [&] { return control->Query(unit, selector, query, data, length); });
  }
};

// One chip operation on the caller's thread, from its admission by the gate to
// its answer; its workers can send nothing once it has ended.
class Operation {
 public:
  explicit Operation(std::shared_ptr<controls::XuTransport> control)
      : link_{std::move(control), TransportGate::Instance(), nullptr} {
    // The ticket stays null when the gate refuses, so callers must check admitted() before they
    // use link().
    link_.ticket = link_.gate->Begin();
  }
  ~Operation() {
    // Runs on every return path, timeouts included, so a worker that wakes late holds a ticket
    // that is already finished. A refused operation has nothing to finish.
    if (link_.ticket) link_.gate->Finish(link_.ticket);
  }
  // A copy would finish the same ticket twice.
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // False while another thread's firmware burn holds the chip.
  bool admitted() const { return link_.ticket != nullptr; }
  const Link& link() const { return link_; }

 private:
  Link link_;
};

// Runs `steps` on a worker over a copy of `buffer`; the answer is copied back
// only when the worker finished in time and succeeded.
bool Exchange(const Link& link, Buffer& buffer, platform::thread::TimeLimits limits,
              std::function<bool(const Link&, Buffer&)> steps) {
  // Shared with the worker, because an abandoned worker may still use the buffer after this
  // function has returned.
  auto owned = std::make_shared<Buffer>(buffer);
  platform::thread::CallOutcome outcome;
  auto ok = platform::thread::CallWithTimeLimits<bool>(
      [link, owned, steps = std::move(steps)]() { return steps(link, *owned); }, limits, &outcome);
  // An empty result means the worker missed its limits; a false one means a request failed in
  // time. Either way the caller's buffer stays as it was.
  if (!ok || !*ok) return false;
  buffer = *owned;
  return true;
}

bool Set(const Link& c, uint8_t unit, uint8_t selector, Buffer& b) {
  // The cast loses nothing: the fixed payloads have at most 12 bytes, and XURead and XUWrite
  // reject lengths above 0xFFFF.
  return c.Query(unit, selector, XuQuery::kSetCur, b.data(), static_cast<uint16_t>(b.size())) == 0;
}

bool Get(const Link& c, uint8_t unit, uint8_t selector, Buffer& b) {
  return c.Query(unit, selector, XuQuery::kGetCur, b.data(), static_cast<uint16_t>(b.size())) == 0;
}

// A SET of the request, then, with the buffer cleared, a GET of the answer;
// each exchange has its own time limit.
bool SetThenGet(const Link& link, uint8_t unit, uint8_t selector, Buffer& b,
                platform::thread::TimeLimits limits) {
  if (!Exchange(link, b, limits,
                [unit, selector](const Link& c, Buffer& buf) { return Set(c, unit, selector, buf); }))
    return false;
  // Without this, bytes of the request could pass for an answer; ROMRead, for one, would find its
  // own 0x08 where it expects the returned count.
  std::fill(b.begin(), b.end(), 0);
  return Exchange(link, b, limits,
                  [unit, selector](const Link& c, Buffer& buf) { return Get(c, unit, selector, buf); });
}

}  // namespace

// The literal must stay a well-formed GUID, since the parse result is dereferenced at once.
controls::Guid ChipUnitGuid() { return *controls::ParseGuid("{28F03370-6311-4A2E-BA2C-6890EB334016}"); }
controls::Guid AuxUnitGuid() { return *controls::ParseGuid("{DDDF7394-973E-4727-BED9-04ED6426DC67}"); }

namespace internal {
bool callWithTimeLimit(std::function<bool()> task, int limit_ms) {
  // `limit_ms` bounds only the running time; the worker has a further fixed 1000 ms in which to
  // start.
  auto ok = platform::thread::CallWithTimeLimits<bool>(
      std::move(task),
      platform::thread::TimeLimits{std::chrono::milliseconds(1000), std::chrono::milliseconds(limit_ms)});
  // A call that failed within its limit is a failure, not a completion.
  return ok.value_or(false);
}
}  // namespace internal

DShow::DShow(std::shared_ptr<controls::XuTransport> control, uint8_t chip_unit_id,
             std::optional<uint8_t> aux_unit_id, platform::thread::TimeLimits limits)
    : control_(std::move(control)), chip_unit_(chip_unit_id), aux_unit_(aux_unit_id), limits_(limits) {}

bool DShow::RegisterRead(uint16_t address, uint8_t& value) {
  Operation op(control_);
  if (!op.admitted()) return false;
  // Low address byte first: 0x16DA becomes DA 16 00 FF. The last byte is 0xFF for a read and 0x00
  // for a write.
  Buffer b{static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8), 0x00, 0xFF};
  uint8_t unit = chip_unit_;
  // SET and GET share one worker, so the time to finish doubles, from 100 to 200 ms with the
  // default limits. A failed SET skips the GET.
  if (!Exchange(op.link(), b, {limits_.start, 2 * limits_.finish}, [unit](const Link& c, Buffer& buf) {
        return Set(c, unit, kSelectorRegister, buf) && Get(c, unit, kSelectorRegister, buf);
      }))
    return false;
  value = b[2];
  return true;
}

bool DShow::RegisterWrite(uint16_t address, uint8_t value) {
  Operation op(control_);
  if (!op.admitted()) return false;
  Buffer b{static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8), value, 0x00};
  uint8_t unit = chip_unit_;
  return Exchange(op.link(), b, limits_, [unit](const Link& c, Buffer& buf) {
    return Set(c, unit, kSelectorRegister, buf);
  });
}

bool DShow::ROMRead(uint16_t address, void* out) {
  Operation op(control_);
  if (!op.admitted()) return false;
  Buffer b(12, 0);
  b[0] = static_cast<uint8_t>(address & 0xFF);
  b[1] = static_cast<uint8_t>(address >> 8);
  b[2] = 0x08;
  if (!SetThenGet(op.link(), chip_unit_, kSelectorRom, b, limits_)) return false;
  int n = b[2];
  // The count comes from the device, so it is checked before the copy. `out` must have room for 8
  // bytes; a count of 0 succeeds and leaves it untouched.
  if (n > 8) return false;
  std::memcpy(out, b.data() + 3, n);
  return true;
}

bool DShow::FlashRead(uint32_t address, void* out, int length) {
  // The 11-byte payload has a 3-byte header, which leaves 8 bytes for data.
  if (length < 0 || length > 8) return false;
  Operation op(control_);
  if (!op.admitted()) return false;
  Buffer b(11, 0);
  b[0] = static_cast<uint8_t>(address & 0xFF);
  b[1] = static_cast<uint8_t>((address >> 8) & 0xFF);
  // Bit 7 marks a read, bits 4 and 5 hold the bank and the low bits the length. Five bytes at
  // 0x3E070 give 0x80 | 0x30 | 5 = 0xB5.
  b[2] = static_cast<uint8_t>(0x80 | (FlashBank(address) << 4) | length);
  if (!SetThenGet(op.link(), chip_unit_, kSelectorFlash, b, limits_)) return false;
  std::memcpy(out, b.data() + 3, length);
  return true;
}

bool DShow::FlashWrite(uint32_t address, const void* data, int length) {
  if (length < 0 || length > 8) return false;
  Operation op(control_);
  if (!op.admitted()) return false;
  uint8_t b[11] = {};
  b[0] = static_cast<uint8_t>(address & 0xFF);
  b[1] = static_cast<uint8_t>((address >> 8) & 0xFF);
  // The same control byte with bit 7 clear: 8 bytes at 0x12345 give 0x18.
  b[2] = static_cast<uint8_t>((FlashBank(address) << 4) | length);
  std::memcpy(b + 3, data, length);
  // Bulk writes run on the caller's thread: a burn makes tens of thousands.
  return op.link().Query(chip_unit_, kSelectorFlash, XuQuery::kSetCur, b, sizeof b) == 0;
}

bool DShow::XURead(uint8_t unit, uint8_t selector, void* buffer, int length) {
  if (length < 0 || length > 0xFFFF) return false;
  Operation op(control_);
  if (!op.admitted()) return false;
  // Unit 3 stands for the chip unit, whatever number the camera gave it. Every other number means
  // the auxiliary unit, and fails if the camera has none.
  std::optional<uint8_t> id = unit == kChipUnit ? std::optional<uint8_t>(chip_unit_) : aux_unit_;
  if (!id) return false;
  // The caller's bytes go in with the GET, so `buffer` must be readable for `length` bytes as well
  // as writable.
  Buffer b(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
  uint8_t target = *id;
  if (!Exchange(op.link(), b, limits_, [target, selector](const Link& c, Buffer& buf) {
        return Get(c, target, selector, buf);
      }))
    return false;
  std::memcpy(buffer, b.data(), length);
  return true;
}

bool DShow::XUWrite(uint8_t unit, uint8_t selector, const void* buffer, int length) {
  if (length < 0 || length > 0xFFFF) return false;
  Operation op(control_);
  if (!op.admitted()) return false;
  std::optional<uint8_t> id = unit == kChipUnit ? std::optional<uint8_t>(chip_unit_) : aux_unit_;
  if (!id) return false;
  Buffer b(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
  uint8_t target = *id;
  return Exchange(op.link(), b, limits_, [target, selector](const Link& c, Buffer& buf) {
    return Set(c, target, selector, buf);
  });
}

int GetControl(const std::shared_ptr<controls::XuTransport>& control, uint8_t* unit_id) {
  if (!control) return -1;
  auto units = control->Units();
  controls::Guid chip = ChipUnitGuid();
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i].guid != chip) continue;
    uint8_t id = units[i].unit_id;
    Operation op(control);
    // A refusal ends the whole search instead of moving on to the next unit.
    if (!op.admitted()) return -1;
    // The probe asks the unit which requests its first control supports.
    bool answered = internal::callWithTimeLimit(
        [link = op.link(), id]() {
          uint8_t info = 0;
          return link.Query(id, kSelectorRegister, XuQuery::kGetInfo, &info, 1) == 0;
        },
        1000);
    if (answered) {
      *unit_id = id;
      // The index counts all extension units, not only those with the chip's GUID.
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::shared_ptr<Interface> Create(std::shared_ptr<controls::XuTransport> control) {
  uint8_t chip_unit = 0;
  // A null transport also ends here, before the loop below dereferences it.
  if (GetControl(control, &chip_unit) < 0) return nullptr;
  std::optional<uint8_t> aux;
  controls::Guid aux_guid = AuxUnitGuid();
  for (const auto& u : control->Units()) {
    if (u.guid == aux_guid) {
      aux = u.unit_id;
      break;
    }
  }
  return std::make_shared<DShow>(std::move(control), chip_unit, aux);
}

}  // namespace sonix
