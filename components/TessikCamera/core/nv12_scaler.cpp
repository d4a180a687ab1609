#include "components/TessikCamera/core/nv12_scaler.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESSIK_HAVE_X86 1
#endif

uint64_t Yuv420FrameBytes(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  return w * h + 2 * (w / 2) * (h / 2);
}

namespace {

#ifdef TESSIK_HAVE_X86
bool CpuHasShuffle() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

__attribute__((target("ssse3"))) void GatherBlocks(uint8_t* out, const uint8_t* row, const int32_t* base,
                                                   const uint8_t* masks, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b) {
    if (base[b] < 0) continue;
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[b]));
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 16 * b));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * b), _mm_shuffle_epi8(src, mask));
  }
}
#endif

}  // namespace

void NV12Scaler::Gather::Build(std::vector<int32_t> m, int32_t row_bytes) {
  map = std::move(m);
  const size_t blocks = map.size() / 8;
  block_base.assign(blocks, -1);
  block_mask.assign(blocks * 16, 0x80);
  for (size_t b = 0; b < blocks; ++b) {
    const int32_t base = map[8 * b];
    bool fits = base + 16 <= row_bytes;
    for (int j = 0; j < 8 && fits; ++j) {
      const int32_t off = map[8 * b + j] - base;
      if (off < 0 || off >= 16) fits = false;
      else block_mask[16 * b + j] = static_cast<uint8_t>(off);
    }
    if (fits) block_base[b] = base;
  }
}

void NV12Scaler::Gather::Run(uint8_t* out, const uint8_t* row) const {
  const size_t n = map.size();
  size_t scalar_from = 0;
#ifdef TESSIK_HAVE_X86
  if (CpuHasShuffle()) {
    GatherBlocks(out, row, block_base.data(), block_mask.data(), block_base.size());
    for (size_t b = 0; b < block_base.size(); ++b) {
      if (block_base[b] >= 0) continue;
      for (size_t i = 8 * b; i < 8 * b + 8; ++i) out[i] = row[map[i]];
    }
    scalar_from = 8 * block_base.size();
  }
#endif
  for (size_t i = scalar_from; i < n; ++i) out[i] = row[map[i]];
}

void NV12Scaler::Prepare() {
  const int32_t key[5] = {kind, src_width, src_height, dst_width, dst_height};
  if (std::memcmp(key, prepared_, sizeof key) == 0) return;
  std::memcpy(prepared_, key, sizeof key);
  // Index products in 64 bits: a source width from the shared memory may be large.
  std::vector<int32_t> luma(static_cast<size_t>(dst_width));
  for (int32_t x = 0; x < dst_width; ++x)
    luma[x] = static_cast<int32_t>(static_cast<int64_t>(src_width) * x / dst_width);
  luma_.Build(std::move(luma), src_width);
  const int32_t pairs = dst_width / 2;
  std::vector<int32_t> nv12(2 * static_cast<size_t>(pairs)), u(pairs), v(pairs);
  for (int32_t k = 0; k < pairs; ++k) {
    const int32_t sk = static_cast<int32_t>(static_cast<int64_t>(src_width) * k / dst_width);
    nv12[2 * k] = u[k] = 2 * sk;
    nv12[2 * k + 1] = v[k] = 2 * sk + 1;
  }
  chroma_nv12_.Build(std::move(nv12), src_width);
  chroma_u_.Build(std::move(u), src_width);
  chroma_v_.Build(std::move(v), src_width);
}

void NV12Scaler::Scale(uint8_t* target, const uint8_t* source) {
  if (src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0) return;
  const size_t src_luma = static_cast<size_t>(src_width) * src_height;
  const size_t dst_luma = static_cast<size_t>(dst_width) * dst_height;
  if (src_width == dst_width && src_height == dst_height && kind == kNV12) {
    std::memcpy(target, source, static_cast<size_t>(Yuv420FrameBytes(dst_width, dst_height)));
    return;
  }
  Prepare();
  const uint8_t* src_chroma = source + src_luma;
  // Luma. Target rows that share a source row are copies of the row before.
  int64_t last_sy = -1;
  for (int32_t y = 0; y < dst_height; ++y) {
    uint8_t* out = target + static_cast<size_t>(dst_width) * y;
    const int64_t sy = src_width == dst_width && src_height == dst_height
                           ? y
                           : static_cast<int64_t>(src_height) * y / dst_height;
    if (sy == last_sy) {
      std::memcpy(out, out - dst_width, static_cast<size_t>(dst_width));
    } else if (src_width == dst_width) {
      std::memcpy(out, source + static_cast<size_t>(src_width) * sy, static_cast<size_t>(dst_width));
    } else {
      luma_.Run(out, source + static_cast<size_t>(src_width) * sy);
    }
    last_sy = sy;
  }
  if (dst_height < 2 || dst_width < 2) return;
  const int32_t rows = dst_height / 2, pairs = dst_width / 2;
  uint8_t* chroma = target + dst_luma;
  uint8_t* u_plane = chroma;
  uint8_t* v_plane = target + dst_luma + (static_cast<size_t>(dst_height) * dst_width) / 4;
  int64_t last_si = -1;
  for (int32_t i = 0; i < rows; ++i) {
    const int64_t si = static_cast<int64_t>(src_height) * i / dst_height;
    const uint8_t* row = src_chroma + static_cast<size_t>(src_width) * si;
    if (kind == kNV12) {
      uint8_t* out = chroma + static_cast<size_t>(2 * pairs) * i;
      if (si == last_si) std::memcpy(out, out - 2 * pairs, static_cast<size_t>(2 * pairs));
      else chroma_nv12_.Run(out, row);
    } else {
      uint8_t* u_out = u_plane + static_cast<size_t>(pairs) * i;
      uint8_t* v_out = v_plane + static_cast<size_t>(pairs) * i;
      if (si == last_si) {
        std::memcpy(u_out, u_out - pairs, static_cast<size_t>(pairs));
        std::memcpy(v_out, v_out - pairs, static_cast<size_t>(pairs));
      } else {
        chroma_u_.Run(u_out, row);
        chroma_v_.Run(v_out, row);
      }
    }
    last_si = si;
  }
}
