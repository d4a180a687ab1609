// Layout of the shared frame memory "TessikFMO" and the rules for touching
// it, shared word for word by TessikStudio's writer and reader and by the
// TessikCamera filter. C++20, standard headers only.
//
// One writer fills the slot after the newest one and then publishes its frame
// number in `newest`; readers take the slot of that number. A slot's `number`
// doubles as its sequence word: the writer stores it (then a release fence)
// before touching anything else of the slot, and a reader re-reads it after
// an acquire fence once it has copied the slot, so a copy that raced with the
// writer coming round to the same slot is seen and thrown away.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>

struct FrameMappingHeader {
  int32_t state;           // 2 while the writer's layout is in place
  int32_t newest;          // number of the last committed frame, 0 before the first
  uint32_t wanted_format;  // written by readers, never read by the writer
  uint8_t reserved[4];
  int64_t last_fetch;      // 100-ns ticks since 1970 of the latest fetch by any reader
  int64_t last_publish;    // 100-ns ticks since 1970 of the latest commit
};

struct FrameMappingSlot {
  int32_t number;  // frame number held; written first when the writer takes the slot
  int32_t width;
  int32_t height;
  uint32_t format;  // pixel-format code
  int64_t time;     // publish time, 100-ns ticks since 1970
  uint8_t pixels[33177600];  // room for 3840 x 2160 pixels of 4 bytes
};

namespace vcam {

inline constexpr const char kFrameMappingName[] = "TessikFMO";
inline constexpr int32_t kMappingState = 2;
inline constexpr uint32_t kFormatNV12 = 0x0204066D;
inline constexpr int kSlotCount = 3;
inline constexpr size_t kHeaderBytes = 32;
inline constexpr size_t kSlotBytes = 33177624;
inline constexpr size_t kSlotPixelBytes = 33177600;
inline constexpr size_t kMappingBytes = kHeaderBytes + kSlotCount * kSlotBytes;  // 99,532,904

struct FrameMapping {
  FrameMappingHeader header;
  FrameMappingSlot slots[kSlotCount];
};

static_assert(offsetof(FrameMappingHeader, state) == 0);
static_assert(offsetof(FrameMappingHeader, newest) == 4);
static_assert(offsetof(FrameMappingHeader, wanted_format) == 8);
static_assert(offsetof(FrameMappingHeader, reserved) == 12);
static_assert(offsetof(FrameMappingHeader, last_fetch) == 16);
static_assert(offsetof(FrameMappingHeader, last_publish) == 24);
static_assert(sizeof(FrameMappingHeader) == kHeaderBytes);
static_assert(offsetof(FrameMappingSlot, number) == 0);
static_assert(offsetof(FrameMappingSlot, width) == 4);
static_assert(offsetof(FrameMappingSlot, height) == 8);
static_assert(offsetof(FrameMappingSlot, format) == 12);
static_assert(offsetof(FrameMappingSlot, time) == 16);
static_assert(offsetof(FrameMappingSlot, pixels) == 24);
static_assert(sizeof(FrameMappingSlot) == kSlotBytes);
static_assert(offsetof(FrameMapping, slots) == kHeaderBytes);
static_assert(sizeof(FrameMapping) == kMappingBytes);

// --- time ------------------------------------------------------------------

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;

// The system wall clock in 100-ns ticks since 1970-01-01 UTC (a FILETIME less
// 116,444,736,000,000,000), the one clock both sides compare.
inline int64_t now_ticks() {
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline std::chrono::system_clock::time_point ticks_to_time(int64_t ticks) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(Ticks(ticks)));
}

// --- atomic access to fields other processes read or write -----------------

template <typename T>
inline T load_field(const T& field, std::memory_order order = std::memory_order_relaxed) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

template <typename T>
inline void store_field(T& field, T value, std::memory_order order = std::memory_order_relaxed) {
  std::atomic_ref<T>(field).store(value, order);
}

// The sequence-word fences. ThreadSanitizer does not model fences and says so
// at every use; the other side of these is usually another process anyway.
inline void fence(std::memory_order order) {
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
  std::atomic_thread_fence(order);
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
}

// --- numbering -------------------------------------------------------------

// Slot of a frame number (numbers are never negative).
inline int slot_of(int32_t number) { return static_cast<int>(number % kSlotCount); }

// The number after `newest`. At the top of the signed 32-bit range it wraps
// to a small positive number that keeps the ring order (next slot = slot of
// newest + 1); 0 is never reused, since a fresh mapping reads as frame 0.
inline int32_t next_frame_number(int32_t newest) {
  if (newest >= 0 && newest < std::numeric_limits<int32_t>::max()) return newest + 1;
  const int32_t slot = newest >= 0 ? (slot_of(newest) + 1) % kSlotCount : 1;
  return slot == 0 ? kSlotCount : slot;
}

// --- frame sizes -----------------------------------------------------------

// Bytes a frame of this format and size occupies in a slot, or 0 when the
// fields cannot describe a frame that fits (non-positive or odd 4:2:0 sizes,
// unknown formats, more than a slot holds). Computed in 64 bits.
inline size_t frame_bytes(uint32_t format, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  uint64_t bytes = 0;
  if (format == kFormatNV12) {
    if ((w | h) & 1) return 0;
    bytes = w * h * 3 / 2;
  } else if ((format >> 24) == 1) {
    const uint64_t bytes_per_pixel = (format >> 8) & 0xFF;
    bytes = w * h * bytes_per_pixel;
  }
  return bytes <= kSlotPixelBytes ? static_cast<size_t>(bytes) : 0;
}

// Row stride that image views over a slot report: width x byte 1 of the
// format. For NV12 that byte is 6 and the value is no real stride; NV12
// consumers address the planes from width and height.
inline int64_t view_stride(uint32_t format, int32_t width) {
  return static_cast<int64_t>(width) * static_cast<int64_t>((format >> 8) & 0xFF);
}

// --- writer ----------------------------------------------------------------

inline void init_header(FrameMappingHeader& h) {
  store_field(h.newest, int32_t{0});
  store_field(h.wanted_format, uint32_t{0});
  store_field(h.last_fetch, int64_t{0});
  store_field(h.last_publish, int64_t{0});
  store_field(h.state, kMappingState, std::memory_order_release);
}

// Takes the slot of the next frame number for writing. Returns that slot; its
// pixels may be written until commit_slot.
inline FrameMappingSlot& begin_slot(FrameMapping& m, uint32_t format, int32_t width,
                                    int32_t height) {
  const int32_t number = next_frame_number(load_field(m.header.newest));
  FrameMappingSlot& slot = m.slots[slot_of(number)];
  store_field(slot.number, number);
  // Every later write to the slot is ordered after the new number, so a
  // reader that sees any of them also sees the number change.
  fence(std::memory_order_release);
  store_field(slot.width, width);
  store_field(slot.height, height);
  store_field(slot.format, format);
  return slot;
}

// Publishes the slot taken by begin_slot.
inline void commit_slot(FrameMapping& m, int64_t now) {
  const int32_t number = next_frame_number(load_field(m.header.newest));
  store_field(m.slots[slot_of(number)].time, now);
  store_field(m.header.newest, number, std::memory_order_release);
  store_field(m.header.last_publish, now);
}

// --- reader ----------------------------------------------------------------

// What a reader learnt from the newest slot before copying it.
struct SlotInfo {
  int32_t number = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t format = 0;
  int64_t time = 0;
  size_t bytes = 0;  // frame bytes to copy from the slot's pixels
  const FrameMappingSlot* slot = nullptr;
};

enum class SlotCheck {
  kReady,      // info describes a complete frame that fits its slot
  kNoFrame,    // the slot does not (or no longer) hold the published number
  kBadHeader,  // fields that no writer of this layout produces; nothing to read
};

// Reads `newest` and the fields of its slot once each and validates them
// before anything is copied. `mapped_bytes` is the size of the caller's view.
inline SlotCheck check_newest(const FrameMapping& m, size_t mapped_bytes, SlotInfo* info) {
  if (mapped_bytes < kMappingBytes) return SlotCheck::kBadHeader;
  const int32_t n = load_field(m.header.newest, std::memory_order_acquire);
  if (n < 0) return SlotCheck::kBadHeader;
  if (n == 0) return SlotCheck::kNoFrame;  // nothing committed yet
  const FrameMappingSlot& slot = m.slots[slot_of(n)];
  if (load_field(slot.number) != n) return SlotCheck::kNoFrame;
  SlotInfo out;
  out.number = n;
  out.width = load_field(slot.width);
  out.height = load_field(slot.height);
  out.format = load_field(slot.format);
  out.time = load_field(slot.time);
  out.slot = &slot;
  out.bytes = frame_bytes(out.format, out.width, out.height);
  if (out.bytes == 0) return SlotCheck::kBadHeader;
  *info = out;
  return SlotCheck::kReady;
}

// After copying (or scaling) a slot described by check_newest: true when the
// writer did not take the slot again meanwhile, so the copy is one frame.
inline bool slot_unchanged(const SlotInfo& info) {
  fence(std::memory_order_acquire);
  return load_field(info.slot->number) == info.number;
}

}  // namespace vcam
