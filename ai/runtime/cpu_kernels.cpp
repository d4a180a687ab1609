#include "ai/runtime/cpu_kernels.h"

#include "ai/runtime/builtin_ops.h"

#include <immintrin.h>
#include <pthreadpool.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ai::runtime::fast {
namespace {

#define TESSIK_AVX2 __attribute__((target("avx2,fma")))

// Output rows per pool task: whole tiles of every shape below.
constexpr size_t kRowsPerTask = 48;

// The kernel walks the output a tile at a time: MR output pixels by NB
// groups of 8 channels, all accumulators in registers (MR x NB of them, NB
// weight vectors and one broadcast input value: at most 16 ymm). Per window
// element it loads NB weight vectors and broadcasts each pixel's input value.
constexpr int kTripleRows = 4;  // with NB = 3
constexpr int kWideRows = 6;    // with NB = 2
constexpr int kNarrowRows = 8;  // with NB = 1

struct Plan {
  int k;
  const float* packed;
  size_t panel_stride;  // k * 8
  const float* bias;
  const int* offsets;   // nullptr: element k is the k-th value after the row's first
  float lower, upper;
  int out_c;
  int residual_c;
};

// Lanes below `count` set, for the last partial group of 8 channels.
alignas(32) const int32_t kMaskTable[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
TESSIK_AVX2 inline __m256i Mask(int count) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kMaskTable + 8 - count));
}

// The first `count` (1 to 7) lanes of v to p. A masked store would do, but
// some processors (AMD's among them) take tens of cycles for one.
TESSIK_AVX2 inline void StoreFirst(float* p, __m256 v, int count) {
  __m128 part = _mm256_castps256_ps128(v);
  if (count >= 4) {
    _mm_storeu_ps(p, part);
    part = _mm256_extractf128_ps(v, 1);
    p += 4;
    count -= 4;
  }
  if (count >= 2) {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), part);
    part = _mm_movehl_ps(part, part);
    p += 2;
    count -= 2;
  }
  if (count >= 1) _mm_store_ss(p, part);
}

// v held to [lower, upper], its first `count` lanes (all 8 from 8 on) to p.
// The value is the second operand of the clamp: a NaN passes through it as
// it does through the reference kernels'.
TESSIK_AVX2 inline void Put(float* p, __m256 v, __m256 lower, __m256 upper, int count) {
  v = _mm256_min_ps(upper, _mm256_max_ps(lower, v));
  if (count >= 8) {
    _mm256_storeu_ps(p, v);
  } else {
    StoreFirst(p, v, count);
  }
}

// x * min(max(x + 3, 0), 6) / 6 over n values in place: a pass over output
// the kernel has just written (still in the cache), which leaves the tiles'
// registers to the multiply-adds.
TESSIK_AVX2 void HardSwish(float* p, size_t n) {
  const __m256 three = _mm256_set1_ps(3.0f), six = _mm256_set1_ps(6.0f), sixth = _mm256_set1_ps(1.0f / 6.0f);
  const __m256 zero = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(p + i);
    const __m256 gate = _mm256_min_ps(six, _mm256_max_ps(zero, _mm256_add_ps(v, three)));
    _mm256_storeu_ps(p + i, _mm256_mul_ps(_mm256_mul_ps(v, gate), sixth));
  }
  for (; i < n; ++i) p[i] = p[i] * std::min(std::max(p[i] + 3.0f, 0.0f), 6.0f) * (1.0f / 6.0f);
}

// p[i] = clamp(p[i] + r[i]) over n values, likewise a pass over fresh output.
TESSIK_AVX2 void AddClamped(float* p, const float* r, size_t n, float lo, float hi) {
  const __m256 lower = _mm256_set1_ps(lo), upper = _mm256_set1_ps(hi);
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    Put(p + i, _mm256_add_ps(_mm256_loadu_ps(p + i), _mm256_loadu_ps(r + i)), lower, upper, 8);
  for (; i < n; ++i) p[i] = std::clamp(p[i] + r[i], lo, hi);
}

// One tile: output rows m0 .. m0 + MR - 1 (contiguous, out_c floats each,
// from `out`; the residual's likewise from `residual`, or none), channels
// from group `panel` on. Row i's window: with kOffsets, rows[i] + offsets[k]
// for element k; otherwise row i of the matrix at `a` (k floats a row).
template <int MR, int NB, bool kOffsets>
TESSIK_AVX2 void Tile(const Plan& p, const float* const* rows, const float* a, float* out, const float* residual,
                      int panel) {
  // Every loop over the tile's rows and groups unrolled: the accumulators
  // stay in registers from the bias to the store.
  const float* row[MR];
#pragma GCC unroll 8
  for (int i = 0; i < MR; ++i) row[i] = kOffsets ? rows[i] : a + static_cast<size_t>(i) * p.k;
  __m256 acc[MR][NB];
#pragma GCC unroll 3
  for (int j = 0; j < NB; ++j) {
    const __m256 b = _mm256_loadu_ps(p.bias + (panel + j) * 8);
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) acc[i][j] = b;
  }
  const float* w = p.packed + panel * p.panel_stride;
  for (int k = 0; k < p.k; ++k) {
    const int at = kOffsets ? p.offsets[k] : k;
    __m256 wv[NB];
#pragma GCC unroll 3
    for (int j = 0; j < NB; ++j) wv[j] = _mm256_load_ps(w + j * p.panel_stride + k * 8);
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
      const __m256 x = _mm256_broadcast_ss(row[i] + at);
#pragma GCC unroll 3
      for (int j = 0; j < NB; ++j) acc[i][j] = _mm256_fmadd_ps(x, wv[j], acc[i][j]);
    }
  }
  const __m256 lower = _mm256_set1_ps(p.lower), upper = _mm256_set1_ps(p.upper);
  const int end = (panel + NB) * 8;  // past the tile's last channel
  if (end <= p.out_c && (!residual || end <= p.residual_c)) {
    // Whole groups of 8, and a residual (if any) in every one of them.
#pragma GCC unroll 8
    for (int i = 0; i < MR; ++i) {
#pragma GCC unroll 3
      for (int j = 0; j < NB; ++j) {
        const int n = (panel + j) * 8;
        __m256 v = acc[i][j];
        if (residual) v = _mm256_add_ps(v, _mm256_loadu_ps(residual + static_cast<size_t>(i) * p.residual_c + n));
        _mm256_storeu_ps(out + static_cast<size_t>(i) * p.out_c + n, _mm256_min_ps(upper, _mm256_max_ps(lower, v)));
      }
    }
    return;
  }
#pragma GCC unroll 8
  for (int i = 0; i < MR; ++i) {
    float* o = out + static_cast<size_t>(i) * p.out_c;
    const float* r = residual ? residual + static_cast<size_t>(i) * p.residual_c : nullptr;
#pragma GCC unroll 3
    for (int j = 0; j < NB; ++j) {
      const int n = (panel + j) * 8;
      __m256 v = acc[i][j];
      if (r) {
        const int left = p.residual_c - n;
        if (left >= 8) {
          v = _mm256_add_ps(v, _mm256_loadu_ps(r + n));
        } else if (left > 0) {
          v = _mm256_add_ps(v, _mm256_maskload_ps(r + n, Mask(left)));
        }
      }
      Put(o + n, v, lower, upper, p.out_c - n);
    }
  }
}

template <int NB, bool kOffsets>
TESSIK_AVX2 void Block(int mr, const Plan& p, const float* const* rows, const float* a, float* out,
                       const float* residual, int panel) {
  switch (mr) {
    case 1: return Tile<1, NB, kOffsets>(p, rows, a, out, residual, panel);
    case 2: return Tile<2, NB, kOffsets>(p, rows, a, out, residual, panel);
    case 3: return Tile<3, NB, kOffsets>(p, rows, a, out, residual, panel);
    case 4: return Tile<4, NB, kOffsets>(p, rows, a, out, residual, panel);
    case 5: if constexpr (NB <= 2) return Tile<5, NB, kOffsets>(p, rows, a, out, residual, panel); break;
    case 6: if constexpr (NB <= 2) return Tile<6, NB, kOffsets>(p, rows, a, out, residual, panel); break;
    case 7: if constexpr (NB == 1) return Tile<7, NB, kOffsets>(p, rows, a, out, residual, panel); break;
    case 8: if constexpr (NB == 1) return Tile<8, NB, kOffsets>(p, rows, a, out, residual, panel); break;
    default: break;
  }
}

// Output rows [first, first + count) through every group of channels. The
// windows: with kOffsets, windows[i] is output row first + i's first input
// value; otherwise row m of the matrix at `a`.
template <bool kOffsets>
TESSIK_AVX2 void Rows8(const Plan& p, int panels, size_t first, size_t count, const float* a, float* output,
                       const float* residual, const float* const* windows) {
  for (int panel = 0; panel < panels;) {
    // Groups taken two at a time; an odd count of three or more takes its
    // first three together, as a lone group's tile loads a broadcast per
    // multiply-add and is bound by the loads.
    const int left = panels - panel;
    const int nb = left == 1 ? 1 : left % 2 == 1 ? 3 : 2;
    const size_t step = nb == 3 ? kTripleRows : nb == 2 ? kWideRows : kNarrowRows;
    for (size_t m = first; m < first + count; m += step) {
      const int mr = static_cast<int>(std::min(step, first + count - m));
      const float* const* rows = kOffsets ? windows + (m - first) : nullptr;
      const float* at = kOffsets ? nullptr : a + m * p.k;
      float* out = output + m * p.out_c;
      const float* res = residual ? residual + m * p.residual_c : nullptr;
      if (nb == 3) {
        Block<3, kOffsets>(mr, p, rows, at, out, res, panel);
      } else if (nb == 2) {
        Block<2, kOffsets>(mr, p, rows, at, out, res, panel);
      } else {
        Block<1, kOffsets>(mr, p, rows, at, out, res, panel);
      }
    }
    panel += nb;
  }
}

// `tasks` calls of task(kernel, i), on the pool or on this thread.
void ForEach(void* pool, pthreadpool_task_1d_t task, void* kernel, size_t tasks) {
  if (pool) {
    pthreadpool_parallelize_1d(static_cast<pthreadpool_t>(pool), task, kernel, tasks, 0);
  } else {
    for (size_t t = 0; t < tasks; ++t) task(kernel, t);
  }
}

// The depthwise kernel: per output row and group of 8 channels, PX output
// pixels at a time, each tap's weights loaded once for the PX of them, the
// input read where it lies (taps outside it are left out, as the zero
// padding would add nothing).
struct DwPlan {
  const float* weights;  // [tap][tap_stride]
  size_t tap_stride;
  const float* bias;
  float lower, upper;
  int channels, in_w;
  int filter_w, stride_w, dilation_h, dilation_w;
};

// PX pixels from input column x0 (of the first; the others follow at the
// stride), taps ky in [ky0, ky1) and kx in [kx0, kx1), over the rows from
// `row0` (the input row of tap ky = 0, in pixels from `image`).
template <int PX, bool kPartial>
TESSIK_AVX2 void DwPixels(const DwPlan& p, const float* image, ptrdiff_t row0, ptrdiff_t x0, int ky0, int ky1,
                          int kx0, int kx1, const float* weights, __m256 bias, float* out, int store) {
  __m256 acc[PX];
  for (int i = 0; i < PX; ++i) acc[i] = bias;
  const __m256i mask = kPartial ? Mask(store) : __m256i{};
  const ptrdiff_t step = static_cast<ptrdiff_t>(p.stride_w) * p.channels;
  for (int ky = ky0; ky < ky1; ++ky) {
    const ptrdiff_t line = (row0 + static_cast<ptrdiff_t>(ky) * p.dilation_h) * p.in_w;
    for (int kx = kx0; kx < kx1; ++kx) {
      const __m256 w = _mm256_loadu_ps(weights + (ky * p.filter_w + kx) * p.tap_stride);
      const float* at = image + (line + x0 + static_cast<ptrdiff_t>(kx) * p.dilation_w) * p.channels;
      for (int i = 0; i < PX; ++i) {
        const __m256 x = kPartial ? _mm256_maskload_ps(at + i * step, mask) : _mm256_loadu_ps(at + i * step);
        acc[i] = _mm256_fmadd_ps(x, w, acc[i]);
      }
    }
  }
  const __m256 lower = _mm256_set1_ps(p.lower), upper = _mm256_set1_ps(p.upper);
  for (int i = 0; i < PX; ++i) Put(out + i * p.channels, acc[i], lower, upper, kPartial ? store : 8);
}

// PX pixels of a filter FW wide at stride S (dilation 1): per filter row the
// FW weights stay in registers and each input column is loaded once and
// taken into every output it reaches ((PX - 1) x S + FW loads for PX x FW
// multiply-adds); columns outside the input count as zeros (kEdge).
template <int PX, int FW, int S, bool kPartial, bool kEdge>
TESSIK_AVX2 void DwSliding(const DwPlan& p, const float* image, ptrdiff_t row0, ptrdiff_t x0, int ky0, int ky1,
                           const float* weights, __m256 bias, float* out, int store) {
  constexpr int kColumns = (PX - 1) * S + FW;
  __m256 acc[PX];
  for (int i = 0; i < PX; ++i) acc[i] = bias;
  const __m256i mask = kPartial ? Mask(store) : __m256i{};
  const ptrdiff_t first = std::max<ptrdiff_t>(0, -x0), end = std::min<ptrdiff_t>(kColumns, p.in_w - x0);
  for (int ky = ky0; ky < ky1; ++ky) {
    const float* line = image + (row0 + static_cast<ptrdiff_t>(ky) * p.dilation_h) * p.in_w * p.channels;
    __m256 w[FW];
    for (int kx = 0; kx < FW; ++kx) w[kx] = _mm256_loadu_ps(weights + (ky * FW + kx) * p.tap_stride);
#pragma GCC unroll 32
    for (int j = 0; j < kColumns; ++j) {
      if (kEdge && (j < first || j >= end)) continue;  // a zero adds nothing
      const float* at = line + (x0 + j) * p.channels;
      const __m256 x = kPartial ? _mm256_maskload_ps(at, mask) : _mm256_loadu_ps(at);
      // Output i takes column j through tap kx = j - i * S.
#pragma GCC unroll 32
      for (int kx = 0; kx < FW; ++kx) {
        if ((j - kx) % S != 0) continue;
        const int i = (j - kx) / S;
        if (i >= 0 && i < PX) acc[i] = _mm256_fmadd_ps(x, w[kx], acc[i]);
      }
    }
  }
  const __m256 lower = _mm256_set1_ps(p.lower), upper = _mm256_set1_ps(p.upper);
  for (int i = 0; i < PX; ++i) Put(out + i * p.channels, acc[i], lower, upper, kPartial ? store : 8);
}

// A block of PX pixels of the sliding kernel; the column tests only where
// the block reaches past the input's left or right edge.
template <int PX, int FW, int S, bool kPartial>
TESSIK_AVX2 void DwSlidingBlock(const DwPlan& p, const float* image, ptrdiff_t row0, ptrdiff_t x0, int ky0,
                                int ky1, const float* weights, __m256 bias, float* out, int store) {
  constexpr int kColumns = (PX - 1) * S + FW;
  if (x0 >= 0 && x0 + kColumns <= p.in_w) {
    DwSliding<PX, FW, S, kPartial, false>(p, image, row0, x0, ky0, ky1, weights, bias, out, store);
  } else {
    DwSliding<PX, FW, S, kPartial, true>(p, image, row0, x0, ky0, ky1, weights, bias, out, store);
  }
}

// A row of pixels of the sliding kernel: blocks of 8, then of 4, then 1 to 3.
template <int FW, int S, bool kPartial>
TESSIK_AVX2 void DwSlidingRow(const DwPlan& p, const float* image, ptrdiff_t row0, int ky0, int ky1, int out_w,
                              int pad_left, const float* weights, __m256 bias, float* out_row, int store) {
  int x = 0;
  auto x0 = [&](int at) { return static_cast<ptrdiff_t>(at) * S - pad_left; };
  auto out = [&](int at) { return out_row + static_cast<size_t>(at) * p.channels; };
  for (; x + 8 <= out_w; x += 8)
    DwSlidingBlock<8, FW, S, kPartial>(p, image, row0, x0(x), ky0, ky1, weights, bias, out(x), store);
  if (x + 4 <= out_w) {
    DwSlidingBlock<4, FW, S, kPartial>(p, image, row0, x0(x), ky0, ky1, weights, bias, out(x), store);
    x += 4;
  }
  switch (out_w - x) {
    case 3: DwSlidingBlock<3, FW, S, kPartial>(p, image, row0, x0(x), ky0, ky1, weights, bias, out(x), store); break;
    case 2: DwSlidingBlock<2, FW, S, kPartial>(p, image, row0, x0(x), ky0, ky1, weights, bias, out(x), store); break;
    case 1: DwSlidingBlock<1, FW, S, kPartial>(p, image, row0, x0(x), ky0, ky1, weights, bias, out(x), store); break;
    default: break;
  }
}

// One output row: the taps of rows [ky0, ky1) lie inside the input.
template <bool kPartial>
TESSIK_AVX2 void DwGroup(const DwPlan& p, const float* picture, ptrdiff_t row0, int ky0, int ky1, int out_w,
                         int pad_left, int c, float* out_row) {
  constexpr int kPixels = 4;
  const float* image = picture + c;  // the group's first channel of the picture's first pixel
  const __m256 bias = _mm256_loadu_ps(p.bias + c);
  const float* weights = p.weights + c;
  const int store = p.channels - c;
  const int reach = (p.filter_w - 1) * p.dilation_w;
  if (p.dilation_w == 1 && (p.stride_w == 1 || p.stride_w == 2) && (p.filter_w == 3 || p.filter_w == 5)) {
    const int kind = p.filter_w * 10 + p.stride_w;
    float* out = out_row + c;
    switch (kind) {
      case 31: return DwSlidingRow<3, 1, kPartial>(p, image, row0, ky0, ky1, out_w, pad_left, weights, bias, out, store);
      case 32: return DwSlidingRow<3, 2, kPartial>(p, image, row0, ky0, ky1, out_w, pad_left, weights, bias, out, store);
      case 51: return DwSlidingRow<5, 1, kPartial>(p, image, row0, ky0, ky1, out_w, pad_left, weights, bias, out, store);
      default: return DwSlidingRow<5, 2, kPartial>(p, image, row0, ky0, ky1, out_w, pad_left, weights, bias, out, store);
    }
  }
  // Columns whose every tap lies inside the input.
  auto inside = [&](int x) { return x * p.stride_w - pad_left >= 0 && x * p.stride_w - pad_left + reach < p.in_w; };
  int x = 0;
  while (x < out_w) {
    const ptrdiff_t x0 = static_cast<ptrdiff_t>(x) * p.stride_w - pad_left;
    float* out = out_row + static_cast<size_t>(x) * p.channels + c;
    if (x + kPixels <= out_w && inside(x) && inside(x + kPixels - 1)) {
      DwPixels<kPixels, kPartial>(p, image, row0, x0, ky0, ky1, 0, p.filter_w, weights, bias, out, store);
      x += kPixels;
      continue;
    }
    int kx0 = 0, kx1 = p.filter_w;
    while (kx0 < kx1 && x0 + static_cast<ptrdiff_t>(kx0) * p.dilation_w < 0) ++kx0;
    while (kx1 > kx0 && x0 + static_cast<ptrdiff_t>(kx1 - 1) * p.dilation_w >= p.in_w) --kx1;
    DwPixels<1, kPartial>(p, image, row0, x0, ky0, ky1, kx0, kx1, weights, bias, out, store);
    ++x;
  }
}
}  // namespace

bool HasCpuKernels() {
  static const bool has = [] {
    const char* setting = std::getenv("TESSIK_RUNTIME_CPU_KERNELS");
    if (setting && std::strcmp(setting, "0") == 0) return false;
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}

bool ConvGeometry::sound() const {
  const bool positive = batch > 0 && in_h > 0 && in_w > 0 && in_c > 0 && out_h > 0 && out_w > 0 && out_c > 0 &&
                        filter_h > 0 && filter_w > 0 && stride_h > 0 && stride_w > 0 && dilation_h > 0 &&
                        dilation_w > 0 && pad_top >= 0 && pad_left >= 0 && pad_bottom >= 0 && pad_right >= 0;
  if (!positive) return false;
  const int64_t reach_y = int64_t{out_h - 1} * stride_h + int64_t{filter_h - 1} * dilation_h;
  const int64_t reach_x = int64_t{out_w - 1} * stride_w + int64_t{filter_w - 1} * dilation_w;
  return reach_y < int64_t{in_h} + pad_top + pad_bottom && reach_x < int64_t{in_w} + pad_left + pad_right;
}

void PaddedInput::Size(const ConvGeometry& g) {
  h_ = g.in_h + g.pad_top + g.pad_bottom;
  w_ = g.in_w + g.pad_left + g.pad_right;
  // The border stays zero; each run writes the inside.
  data_.assign(static_cast<size_t>(g.batch) * h_ * w_ * g.in_c, 0.0f);
}

const float* PaddedInput::Fill(const ConvGeometry& g, const float* input) {
  const size_t row = static_cast<size_t>(g.in_w) * g.in_c;
  for (int b = 0; b < g.batch; ++b)
    for (int y = 0; y < g.in_h; ++y) {
      float* to = data_.data() + ((static_cast<size_t>(b) * h_ + y + g.pad_top) * w_ + g.pad_left) * g.in_c;
      std::memcpy(to, input + (static_cast<size_t>(b) * g.in_h + y) * row, row * sizeof(float));
    }
  return data_.data();
}

namespace {
// A 1 x 1 convolution of stride 1 over the whole input: its input is the
// window matrix as it lies, one row per output pixel.
bool Pointwise(const ConvGeometry& g) {
  return g.filter_h == 1 && g.filter_w == 1 && g.stride_h == 1 && g.stride_w == 1 && !g.padded() &&
         g.out_h == g.in_h && g.out_w == g.in_w;
}
}  // namespace

bool ConvKernel::Covers(const Geometry& g) {
  if (!g.sound() || g.residual_c < 0 || g.residual_c > g.out_c) return false;
  if (Pointwise(g)) return true;
  // The padded copy of the input, within reason: a damaged model's dilation
  // or padding can ask for more memory than the input itself by far.
  constexpr int64_t kMostPadded = int64_t{1} << 24;  // floats
  const int64_t padded = int64_t{g.batch} * (int64_t{g.in_h} + g.pad_top + g.pad_bottom) *
                         (int64_t{g.in_w} + g.pad_left + g.pad_right) * g.in_c;
  return g.in_c <= 4 && padded <= kMostPadded;
}

std::unique_ptr<ConvKernel> ConvKernel::Create(const Geometry& g, const float* weights, const float* bias,
                                               float lower, float upper, bool hard_swish) {
  if (!HasCpuKernels() || !Covers(g) || !weights) return nullptr;
  std::unique_ptr<ConvKernel> c(new ConvKernel);
  c->g_ = g;
  c->pointwise_ = Pointwise(g);
  c->k_ = g.filter_h * g.filter_w * g.in_c;
  c->panels_ = (g.out_c + 7) / 8;
  c->lower_ = lower;
  c->swish_ = hard_swish;
  c->upper_ = upper;
  // The packed weights are read 32-byte aligned from a vector whose start
  // the allocator may align to 16 only: 8 floats more, and the start rounded
  // up inside them.
  c->packed_.assign(static_cast<size_t>(c->panels_) * c->k_ * 8 + 8, 0.0f);
  c->bias_.assign(static_cast<size_t>(c->panels_) * 8, 0.0f);
  float* packed = c->packed_.data();
  while (reinterpret_cast<uintptr_t>(packed) % 32 != 0) ++packed;
  for (int n = 0; n < g.out_c; ++n) {
    for (int k = 0; k < c->k_; ++k)
      packed[(static_cast<size_t>(n / 8) * c->k_ + k) * 8 + n % 8] = weights[static_cast<size_t>(n) * c->k_ + k];
    if (bias) c->bias_[n] = bias[n];
  }
  c->packed_begin_ = packed;
  if (!c->pointwise_) {
    c->padded_.Size(g);
    c->offsets_.resize(c->k_);
    for (int ky = 0; ky < g.filter_h; ++ky)
      for (int kx = 0; kx < g.filter_w; ++kx)
        for (int ch = 0; ch < g.in_c; ++ch)
          c->offsets_[(ky * g.filter_w + kx) * g.in_c + ch] =
              (ky * g.dilation_h * c->padded_.width() + kx * g.dilation_w) * g.in_c + ch;
  }
  return c;
}

void ConvKernel::Run(const float* input, const float* residual, float* output, void* pool) {
  source_ = pointwise_ ? input : padded_.Fill(g_, input);
  residual_ = g_.residual_c > 0 ? residual : nullptr;
  output_ = output;
  const size_t rows = static_cast<size_t>(g_.batch) * g_.out_h * g_.out_w;
  ForEach(pool, Task, this, (rows + kRowsPerTask - 1) / kRowsPerTask);
}

void ConvKernel::Task(void* kernel, size_t task) {
  auto* self = static_cast<ConvKernel*>(kernel);
  const size_t rows = static_cast<size_t>(self->g_.batch) * self->g_.out_h * self->g_.out_w;
  const size_t first = task * kRowsPerTask;
  self->RunRows(first, std::min(kRowsPerTask, rows - first));
}

void ConvKernel::RunRows(size_t first, size_t count) {
  const Plan p{k_,        packed_begin_, static_cast<size_t>(k_) * 8, bias_.data(), offsets_.data(),
               lower_,    upper_,        g_.out_c,                    residual_ ? g_.residual_c : 0};
  if (pointwise_) {
    Rows8<false>(p, panels_, first, count, source_, output_, residual_, nullptr);
    if (swish_) HardSwish(output_ + first * g_.out_c, count * g_.out_c);
    return;
  }
  // Each row's window once for every group of channels, walking the output
  // pixels in order from the first's place.
  const float* windows[kRowsPerTask];
  const size_t plane = static_cast<size_t>(g_.out_h) * g_.out_w;
  const size_t line = static_cast<size_t>(padded_.width()) * g_.in_c;
  const size_t picture = static_cast<size_t>(padded_.height()) * line;
  size_t b = first / plane, oy = first % plane / g_.out_w, ox = first % g_.out_w;
  for (size_t i = 0; i < count; ++i) {
    windows[i] = source_ + b * picture + oy * g_.stride_h * line + ox * g_.stride_w * g_.in_c;
    if (++ox == static_cast<size_t>(g_.out_w)) {
      ox = 0;
      if (++oy == static_cast<size_t>(g_.out_h)) {
        oy = 0;
        ++b;
      }
    }
  }
  Rows8<true>(p, panels_, first, count, nullptr, output_, residual_, windows);
  if (swish_) HardSwish(output_ + first * g_.out_c, count * g_.out_c);
}

bool DepthwiseKernel::Covers(const Geometry& g) { return g.sound() && g.out_c == g.in_c && g.residual_c == 0; }

std::unique_ptr<DepthwiseKernel> DepthwiseKernel::Create(const Geometry& g, const float* weights, const float* bias,
                                                         float lower, float upper, bool hard_swish) {
  if (!HasCpuKernels() || !Covers(g) || !weights) return nullptr;
  std::unique_ptr<DepthwiseKernel> d(new DepthwiseKernel);
  d->g_ = g;
  d->groups_ = (g.in_c + 7) / 8;
  d->lower_ = lower;
  d->swish_ = hard_swish;
  d->upper_ = upper;
  const size_t stride = static_cast<size_t>(d->groups_) * 8;
  const int taps = g.filter_h * g.filter_w;
  d->weights_.assign(taps * stride, 0.0f);
  d->bias_.assign(stride, 0.0f);
  for (int t = 0; t < taps; ++t)
    for (int c = 0; c < g.in_c; ++c) d->weights_[t * stride + c] = weights[static_cast<size_t>(t) * g.in_c + c];
  if (bias)
    for (int c = 0; c < g.in_c; ++c) d->bias_[c] = bias[c];
  return d;
}

void DepthwiseKernel::AddResidual(float lower, float upper) {
  adds_ = true;
  sum_lower_ = lower;
  sum_upper_ = upper;
}

void DepthwiseKernel::Run(const float* input, float* output, void* pool, const float* residual) {
  source_ = input;
  residual_ = adds_ ? residual : nullptr;
  output_ = output;
  ForEach(pool, Task, this, static_cast<size_t>(g_.batch) * g_.out_h);
}

void DepthwiseKernel::Task(void* kernel, size_t row) { static_cast<DepthwiseKernel*>(kernel)->RunRow(row); }

void DepthwiseKernel::RunRow(size_t row) {
  const size_t b = row / g_.out_h;
  const int oy = static_cast<int>(row % g_.out_h);
  const DwPlan p{weights_.data(), static_cast<size_t>(groups_) * 8, bias_.data(), lower_, upper_, g_.in_c, g_.in_w,
                 g_.filter_w,     g_.stride_w, g_.dilation_h, g_.dilation_w};
  const float* image = source_ + b * g_.in_h * g_.in_w * g_.in_c;
  const ptrdiff_t row0 = static_cast<ptrdiff_t>(oy) * g_.stride_h - g_.pad_top;
  int ky0 = 0, ky1 = g_.filter_h;
  while (ky0 < ky1 && row0 + static_cast<ptrdiff_t>(ky0) * g_.dilation_h < 0) ++ky0;
  while (ky1 > ky0 && row0 + static_cast<ptrdiff_t>(ky1 - 1) * g_.dilation_h >= g_.in_h) --ky1;
  float* out_row = output_ + row * g_.out_w * g_.in_c;
  for (int c = 0; c < g_.in_c; c += 8) {
    if (g_.in_c - c >= 8) {
      DwGroup<false>(p, image, row0, ky0, ky1, g_.out_w, g_.pad_left, c, out_row);
    } else {
      DwGroup<true>(p, image, row0, ky0, ky1, g_.out_w, g_.pad_left, c, out_row);
    }
  }
  const size_t values = static_cast<size_t>(g_.out_w) * g_.in_c;
  if (swish_) HardSwish(out_row, values);
  if (residual_) AddClamped(out_row, residual_ + row * values, values, sum_lower_, sum_upper_);
}

namespace {
// Rows of the channel scale per pool task.
constexpr size_t kScaleRowsPerTask = 256;

template <bool kResidual>
TESSIK_AVX2 void ScaleRows(const float* in, const float* scale, const float* res, float* out, size_t rows,
                           int channels, float lo, float hi) {
  const __m256 lower = _mm256_set1_ps(lo), upper = _mm256_set1_ps(hi);
  for (size_t r = 0; r < rows; ++r, in += channels, out += channels, res += kResidual ? channels : 0) {
    int c = 0;
    for (; c + 8 <= channels; c += 8) {
      __m256 v = _mm256_mul_ps(_mm256_loadu_ps(in + c), _mm256_loadu_ps(scale + c));
      if (kResidual) v = _mm256_add_ps(v, _mm256_loadu_ps(res + c));
      Put(out + c, v, lower, upper, 8);
    }
    if (c < channels) {
      const __m256i mask = Mask(channels - c);
      __m256 v = _mm256_mul_ps(_mm256_maskload_ps(in + c, mask), _mm256_maskload_ps(scale + c, mask));
      if (kResidual) v = _mm256_add_ps(v, _mm256_maskload_ps(res + c, mask));
      Put(out + c, v, lower, upper, channels - c);
    }
  }
}

// Output row `y` of the resize: per column the two columns of input rows
// r0 and r1 blended as the reference blends them.
TESSIK_AVX2 void ResizeRow(const float* r0, const float* r1, float dy, const int* columns, const float* fracs,
                           int out_w, int channels, float* out) {
  const __m256 wy1 = _mm256_set1_ps(dy), wy0 = _mm256_set1_ps(1 - dy);
  for (int x = 0; x < out_w; ++x, out += channels) {
    const size_t a = static_cast<size_t>(columns[2 * x]) * channels, b = static_cast<size_t>(columns[2 * x + 1]) * channels;
    const float dx = fracs[x];
    const __m256 w00 = _mm256_mul_ps(wy0, _mm256_set1_ps(1 - dx)), w10 = _mm256_mul_ps(wy1, _mm256_set1_ps(1 - dx));
    const __m256 w01 = _mm256_mul_ps(wy0, _mm256_set1_ps(dx)), w11 = _mm256_mul_ps(wy1, _mm256_set1_ps(dx));
    int c = 0;
    for (; c + 8 <= channels; c += 8) {
      __m256 v = _mm256_mul_ps(_mm256_loadu_ps(r0 + a + c), w00);
      v = _mm256_fmadd_ps(_mm256_loadu_ps(r1 + a + c), w10, v);
      v = _mm256_fmadd_ps(_mm256_loadu_ps(r0 + b + c), w01, v);
      v = _mm256_fmadd_ps(_mm256_loadu_ps(r1 + b + c), w11, v);
      _mm256_storeu_ps(out + c, v);
    }
    for (; c < channels; ++c) {
      out[c] = r0[a + c] * (1 - dy) * (1 - dx) + r1[a + c] * dy * (1 - dx) + r0[b + c] * (1 - dy) * dx +
               r1[b + c] * dy * dx;
    }
  }
}
}  // namespace

namespace {
// One input row of the 2 x 2 projection: per pixel four dot products,
// reduced across the lanes together, two values into each output row.
TESSIK_AVX2 void Block2Row(const float* in, const float* w, const float* bias, int in_w, int in_c, float* top,
                           float* bottom) {
  const __m128 b = _mm_loadu_ps(bias);
  for (int x = 0; x < in_w; ++x, in += in_c) {
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (int c = 0; c < in_c; c += 8) {
      const __m256 v = _mm256_loadu_ps(in + c);
      for (int r = 0; r < 4; ++r) acc[r] = _mm256_fmadd_ps(v, _mm256_loadu_ps(w + r * in_c + c), acc[r]);
    }
    const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(acc[0], acc[1]), _mm256_hadd_ps(acc[2], acc[3]));
    const __m128 sum = _mm_add_ps(_mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1)), b);
    _mm_storel_pi(reinterpret_cast<__m64*>(top + 2 * x), sum);
    _mm_storeh_pi(reinterpret_cast<__m64*>(bottom + 2 * x), sum);
  }
}
}  // namespace

std::unique_ptr<Block2Kernel> Block2Kernel::Create(int batch, int in_h, int in_w, int in_c, const float* weights,
                                                   const float* bias) {
  if (!HasCpuKernels() || batch <= 0 || in_h <= 0 || in_w <= 0 || !Covers(in_c, 2, 1) || !weights || !bias)
    return nullptr;
  std::unique_ptr<Block2Kernel> k(new Block2Kernel);
  k->batch_ = batch;
  k->in_h_ = in_h;
  k->in_w_ = in_w;
  k->in_c_ = in_c;
  k->weights_.assign(weights, weights + 4 * static_cast<size_t>(in_c));
  k->bias_.assign(bias, bias + 4);
  return k;
}

void Block2Kernel::Run(const float* input, float* output, void* pool) {
  input_ = input;
  output_ = output;
  ForEach(pool, Task, this, static_cast<size_t>(batch_) * in_h_);
}

void Block2Kernel::Task(void* kernel, size_t row) {
  auto* self = static_cast<Block2Kernel*>(kernel);
  const size_t out_w = 2 * static_cast<size_t>(self->in_w_);
  float* top = self->output_ + 2 * row * out_w;  // row b * in_h + y: output rows 2 (b * in_h + y) and one more
  Block2Row(self->input_ + row * self->in_w_ * self->in_c_, self->weights_.data(), self->bias_.data(), self->in_w_,
            self->in_c_, top, top + out_w);
}

std::unique_ptr<ChannelScaleKernel> ChannelScaleKernel::Create(size_t rows, int channels, float lower, float upper) {
  if (!HasCpuKernels() || rows == 0 || channels <= 0) return nullptr;
  std::unique_ptr<ChannelScaleKernel> k(new ChannelScaleKernel);
  k->rows_ = rows;
  k->channels_ = channels;
  k->lower_ = lower;
  k->upper_ = upper;
  return k;
}

void ChannelScaleKernel::Run(const float* input, const float* scale, const float* residual, float* output,
                             void* pool) {
  input_ = input;
  scale_ = scale;
  residual_ = residual;
  output_ = output;
  ForEach(pool, Task, this, (rows_ + kScaleRowsPerTask - 1) / kScaleRowsPerTask);
}

void ChannelScaleKernel::Task(void* kernel, size_t task) {
  auto* self = static_cast<ChannelScaleKernel*>(kernel);
  const size_t first = task * kScaleRowsPerTask, at = first * self->channels_;
  const size_t rows = std::min(kScaleRowsPerTask, self->rows_ - first);
  if (self->residual_) {
    ScaleRows<true>(self->input_ + at, self->scale_, self->residual_ + at, self->output_ + at, rows, self->channels_,
                    self->lower_, self->upper_);
  } else {
    ScaleRows<false>(self->input_ + at, self->scale_, nullptr, self->output_ + at, rows, self->channels_,
                     self->lower_, self->upper_);
  }
}

std::unique_ptr<ResizeBilinearKernel> ResizeBilinearKernel::Create(int batch, int in_h, int in_w, int channels,
                                                                   int out_h, int out_w, bool align_corners,
                                                                   bool half_pixel_centers) {
  if (!HasCpuKernels() || batch <= 0 || in_h <= 0 || in_w <= 0 || channels <= 0 || out_h <= 0 || out_w <= 0)
    return nullptr;
  std::unique_ptr<ResizeBilinearKernel> k(new ResizeBilinearKernel);
  k->batch_ = batch;
  k->in_h_ = in_h;
  k->in_w_ = in_w;
  k->channels_ = channels;
  k->out_h_ = out_h;
  k->out_w_ = out_w;
  for (int y = 0; y < out_h; ++y) {
    const BilinearTap t = ResizeTap(y, in_h, out_h, align_corners, half_pixel_centers);
    k->rows_.push_back(t.first);
    k->rows_.push_back(t.second);
    k->row_frac_.push_back(t.frac);
  }
  for (int x = 0; x < out_w; ++x) {
    const BilinearTap t = ResizeTap(x, in_w, out_w, align_corners, half_pixel_centers);
    k->columns_.push_back(t.first);
    k->columns_.push_back(t.second);
    k->column_frac_.push_back(t.frac);
  }
  return k;
}

void ResizeBilinearKernel::Run(const float* input, float* output, void* pool) {
  input_ = input;
  output_ = output;
  ForEach(pool, Task, this, static_cast<size_t>(batch_) * out_h_);
}

void ResizeBilinearKernel::Task(void* kernel, size_t row) {
  auto* self = static_cast<ResizeBilinearKernel*>(kernel);
  const size_t b = row / self->out_h_, y = row % self->out_h_;
  const size_t line = static_cast<size_t>(self->in_w_) * self->channels_;
  const float* picture = self->input_ + b * self->in_h_ * line;
  ResizeRow(picture + self->rows_[2 * y] * line, picture + self->rows_[2 * y + 1] * line, self->row_frac_[y],
            self->columns_.data(), self->column_frac_.data(), self->out_w_, self->channels_,
            self->output_ + row * self->out_w_ * self->channels_);
}

}  // namespace ai::runtime::fast
