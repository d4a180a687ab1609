/*
 * Scales an NV12 frame by picking the nearest source pixel at or below each target position, and
 * writes NV12 or I420. Scale drives the work: Prepare turns the sizes into column tables,
 * Gather::Build packs those into byte shuffles, and Gather::Run applies them row by row. Rows that
 * map to the same source row are copied from the row above. The SSSE3 paths and the plain loops
 * give the same bytes, so the CPU affects speed alone.
 */
#include "components/TessikCamera/core/nv12_scaler.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESSIK_HAVE_X86 1
#endif

uint64_t Yuv420FrameBytes(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  // Each half is rounded down before multiplying, so odd sizes lose their last chroma column or
  // row: 5 x 3 gives 15 + 2 * 2 * 1 = 19.
  return w * h + 2 * (w / 2) * (h / 2);
}

namespace {

#ifdef TESSIK_HAVE_X86
bool CpuHasShuffle() {
  // The static makes the CPU check run once, on the first call.
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

__attribute__((target("ssse3"))) void GatherBlocks(uint8_t* out, const uint8_t* row, const int32_t* base,
                                                   const uint8_t* masks, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b) {
    // A negative base marks a block that one 16-byte load cannot cover; its eight outputs stay
    // unwritten here and Run fills them in.
    if (base[b] < 0) continue;
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[b]));
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 16 * b));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * b), _mm_shuffle_epi8(src, mask));
  }
}

// All blocks share one mask: two blocks per 16-byte store.
__attribute__((target("ssse3"))) void GatherUniform(uint8_t* out, const uint8_t* row, int32_t base, int32_t step,
                                                    const uint8_t* mask_bytes, size_t blocks) {
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask_bytes));
  size_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    const uint8_t* s = row + base + static_cast<ptrdiff_t>(b) * step;
    const __m128i lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), mask);
    const __m128i hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + step)), mask);
    // Each shuffle leaves its eight wanted bytes in the low half, so joining the two low halves
    // gives sixteen consecutive outputs.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * b), _mm_unpacklo_epi64(lo, hi));
  }
  for (; b < blocks; ++b) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base + static_cast<ptrdiff_t>(b) * step));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * b), _mm_shuffle_epi8(v, mask));
  }
}

// U V U V ... -> the U bytes and the V bytes.
__attribute__((target("ssse3"))) size_t SplitPairs(const uint8_t* uv, uint8_t* u, uint8_t* v, size_t pairs) {
  // Even bytes (U) go to the low half and odd bytes (V) to the high half, which the unpack below
  // moves down for its own 8-byte store.
  const __m128i mask = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  size_t k = 0;
  for (; k + 8 <= pairs; k += 8) {
    const __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * k)), mask);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + k), x);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + k), _mm_unpackhi_epi64(x, x));
  }
  // A multiple of 8; the caller has to finish the remaining pairs.
  return k;
}
#endif

void Split(const uint8_t* uv, uint8_t* u, uint8_t* v, size_t pairs) {
  size_t k = 0;
#ifdef TESSIK_HAVE_X86
  if (CpuHasShuffle()) k = SplitPairs(uv, u, v, pairs);
#endif
  for (; k < pairs; ++k) {
    u[k] = uv[2 * k];
    v[k] = uv[2 * k + 1];
  }
}

}  // namespace

// Shrinking 1920 to 1280 maps the first block to 0, 1, 3, 4, 6, 7, 9, 10, so base 0 and those
// offsets form its mask. The next block starts at 12 with the same offsets, which gives a uniform
// step of 12.
void NV12Scaler::Gather::Build(std::vector<int32_t> m, int32_t row_bytes) {
  map = std::move(m);
  const size_t blocks = map.size() / 8;
  block_base.assign(blocks, -1);
  block_mask.assign(blocks * 16, 0x80);
  for (size_t b = 0; b < blocks; ++b) {
    const int32_t base = map[8 * b];
    // The shuffle loads 16 bytes from the base even if it needs fewer, so a block near the row's
    // end must go scalar. In the 1920 to 1280 case the last block starts at 1908 and would read up
    // to 1924.
    bool fits = base + 16 <= row_bytes;
    for (int j = 0; j < 8 && fits; ++j) {
      const int32_t off = map[8 * b + j] - base;
      if (off < 0 || off >= 16) fits = false;
      else block_mask[16 * b + j] = static_cast<uint8_t>(off);
    }
    if (fits) block_base[b] = base;
  }
  uniform_blocks = 0;
  uniform_step = blocks >= 2 ? block_base[1] - block_base[0] : 0;
  // The run ends at the first scalar block, or where the base or the mask breaks the pattern.
  while (uniform_blocks < blocks && block_base[uniform_blocks] >= 0 &&
         block_base[uniform_blocks] == block_base[0] + static_cast<int32_t>(uniform_blocks) * uniform_step &&
         std::memcmp(&block_mask[16 * uniform_blocks], &block_mask[0], 8) == 0) {
    ++uniform_blocks;
  }
  if (uniform_blocks < 4) uniform_blocks = 0;
}

void NV12Scaler::Gather::Run(uint8_t* out, const uint8_t* row) const {
  const size_t n = map.size();
  size_t scalar_from = 0;
#ifdef TESSIK_HAVE_X86
  if (CpuHasShuffle()) {
    const size_t u = uniform_blocks;
    if (u > 0) GatherUniform(out, row, block_base[0], uniform_step, block_mask.data(), u);
    // Blocks after the uniform run have their own masks; the loop below then fills those that
    // GatherBlocks skipped.
    GatherBlocks(out + 8 * u, row, block_base.data() + u, block_mask.data() + 16 * u, block_base.size() - u);
    for (size_t b = u; b < block_base.size(); ++b) {
      if (block_base[b] >= 0) continue;
      for (size_t i = 8 * b; i < 8 * b + 8; ++i) out[i] = row[map[i]];
    }
    scalar_from = 8 * block_base.size();
  }
#endif
  // Handles the last outputs when the count is no multiple of 8, or the whole row without SSSE3.
  for (size_t i = scalar_from; i < n; ++i) out[i] = row[map[i]];
}

void NV12Scaler::Prepare() {
  const int32_t key[5] = {kind, src_width, src_height, dst_width, dst_height};
  // prepared_ starts as -1s, which cannot match the positive sizes Scale lets through, so the
  // first call builds the tables.
  if (std::memcmp(key, prepared_, sizeof key) == 0) return;
  std::memcpy(prepared_, key, sizeof key);
  // Index products in 64 bits: a source width from the shared memory may be large.
  std::vector<int32_t> luma(static_cast<size_t>(dst_width));
  for (int32_t x = 0; x < dst_width; ++x)
    luma[x] = static_cast<int32_t>(static_cast<int64_t>(src_width) * x / dst_width);
  luma_.Build(std::move(luma), src_width);
  const int32_t pairs = dst_width / 2;
  std::vector<int32_t> nv12(2 * static_cast<size_t>(pairs));
  for (int32_t k = 0; k < pairs; ++k) {
    // Counts in pairs, then doubles, so U and V stay together: from 1920 to 1280, target pair 3
    // takes source pair 4, bytes 8 and 9.
    const int32_t sk = static_cast<int32_t>(static_cast<int64_t>(src_width) * k / dst_width);
    nv12[2 * k] = 2 * sk;
    nv12[2 * k + 1] = 2 * sk + 1;
  }
  chroma_nv12_.Build(std::move(nv12), src_width);
  chroma_row_.resize(2 * static_cast<size_t>(pairs));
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
    // Source rows do not go backwards as y grows, so equal ones are neighbours. Growing 720 rows
    // to 2160 gathers each source row once and copies it twice. Starting last_sy at -1 keeps the
    // first row from copying from before the target.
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
  // The V plane follows a quarter of the luma size: 230400 bytes after U for 1280 x 720.
  uint8_t* v_plane = target + dst_luma + (static_cast<size_t>(dst_height) * dst_width) / 4;
  int64_t last_si = -1;
  for (int32_t i = 0; i < rows; ++i) {
    // The ratio of the full heights also holds for the half-height chroma rows: from 1080 to 720,
    // row 3 reads source row 4.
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
      } else if (src_width == dst_width) {
        Split(row, u_out, v_out, static_cast<size_t>(pairs));
      } else {
        // Gathering into a scratch row first lets one table serve both output kinds.
        chroma_nv12_.Run(chroma_row_.data(), row);
        Split(chroma_row_.data(), u_out, v_out, static_cast<size_t>(pairs));
      }
    }
    last_si = si;
  }
}
