// Plain C++ twins of the effect kernels (blending, crop, sparse-tap and Kawase
// blur, sharpening, 1-D convolution, colour grading), written from the kernels'
// formulas with the same single-precision steps, for tests and benchmarks.
// Images are 8-bit cv::Mat of 1 to 4 channels; any row step.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace opencl::testing {

// Drops the fraction instead of rounding, so 254.9 gives 254. Both range checks come before the
// cast because converting a float that does not fit an int is undefined.
inline uint8_t TruncToByte(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

// x counts pixels, not bytes, and the row start comes from ptr(), so padded rows work. Nothing is
// bounds-checked: callers clamp or bounce coordinates first.
inline uint8_t* Px(cv::Mat& m, int x, int y) { return m.ptr<uint8_t>(y) + x * m.channels(); }
inline const uint8_t* Px(const cv::Mat& m, int x, int y) {
  return m.ptr<uint8_t>(y) + x * m.channels();
}

// (b (255 - a) + f a + 1) >> 8 per channel, alpha from a one-channel plane.
inline cv::Mat AlphaBlendingRef(const cv::Mat& back, const cv::Mat& fore, const cv::Mat& alpha) {
  cv::Mat out(back.size(), back.type());
  for (int y = 0; y < back.rows; ++y)
    for (int x = 0; x < back.cols; ++x) {
      const int a = alpha.at<uint8_t>(y, x);
      // The shift divides by 256, not 255, so full alpha does not return the foreground exactly: f
      // = 100 with a = 255 gives 25501 >> 8 = 99.
      for (int i = 0; i < back.channels(); ++i)
        Px(out, x, y)[i] = static_cast<uint8_t>((Px(back, x, y)[i] * (255 - a) + Px(fore, x, y)[i] * a + 1) >> 8);
    }
  return out;
}

// RGBA over RGBA through the foreground's alpha, with offset and rotation.
inline cv::Mat AlphaBlending2Ref(const cv::Mat& back, const cv::Mat& fore, int offset_x, int offset_y,
                                 float rotate_rad) {
  cv::Mat out(back.size(), back.type());
  // Each output pixel is mapped back into the foreground by rotating it about this integer centre
  // and then adding the offset, so every output pixel is written exactly once.
  const int hw = fore.cols / 2, hh = fore.rows / 2;
  const float cs = std::cos(rotate_rad), sn = std::sin(rotate_rad);
  for (int y = 0; y < back.rows; ++y)
    for (int x = 0; x < back.cols; ++x) {
      const float rx = static_cast<float>(x - hw), ry = static_cast<float>(y - hh);
      const float rx2 = rx * cs - ry * sn + static_cast<float>(hw);
      const float ry2 = rx * sn + ry * cs + static_cast<float>(hh);
      // The cast truncates toward zero, so a coordinate of -0.5 becomes 0 and still counts as
      // inside.
      const int fw = static_cast<int>(rx2 + static_cast<float>(offset_x));
      const int fh = static_cast<int>(ry2 + static_cast<float>(offset_y));
      const bool inside = fw >= 0 && fw < fore.cols && fh >= 0 && fh < fore.rows;
      // Outside the foreground the blend still runs with a = 0 rather than copying, and its
      // rounding shows: a background byte of 200 becomes 51001 >> 8 = 199.
      const int a = inside ? Px(fore, fw, fh)[3] : 0;
      for (int i = 0; i < 4; ++i) {
        const int f = inside ? Px(fore, fw, fh)[i] : 0;
        Px(out, x, y)[i] = static_cast<uint8_t>((Px(back, x, y)[i] * (255 - a) + f * a + 1) >> 8);
      }
    }
  return out;
}

// Eight-sample crop-and-scale; samples are kept inside the crop.
inline cv::Mat Roi8Ref(const cv::Mat& src, uint32_t l, uint32_t t, uint32_t r, uint32_t b, int out_w,
                       int out_h) {
  // Sub-pixel positions inside one output pixel, stored as (y, x). They are added before scaling,
  // so the samples spread over the source area that the output pixel covers.
  static const float kTaps[8][2] = {{0.5625f, 0.3125f}, {0.4375f, 0.6875f}, {0.8125f, 0.5625f},
                                    {0.3125f, 0.1875f}, {0.1875f, 0.8125f}, {0.0625f, 0.4375f},
                                    {0.6875f, 0.9375f}, {0.9375f, 0.0625f}};
  // r and b are exclusive and must exceed l and t, since the subtraction is unsigned. A one-pixel
  // output side gets ratio 0, which avoids dividing by zero and samples only the first column or
  // row.
  const float x_ratio = out_w >= 2 ? static_cast<float>(r - l - 1) / static_cast<float>(out_w - 1) : 0.0f;
  const float y_ratio = out_h >= 2 ? static_cast<float>(b - t - 1) / static_cast<float>(out_h - 1) : 0.0f;
  cv::Mat out(out_h, out_w, src.type());
  for (int y = 0; y < out_h; ++y)
    for (int x = 0; x < out_w; ++x)
      for (int i = 0; i < src.channels(); ++i) {
        int sum = 0;
        for (const auto& tap : kTaps) {
          const float fx = static_cast<float>(x) + tap[1];
          const float fy = static_cast<float>(y) + tap[0];
          const float sx = x_ratio * fx;
          const float sy = y_ratio * fy;
          // The last output pixel overshoots without this limit: with l = 10, r = 20 and out_w = 4
          // the ratio is 3, so x = 3 with tap 0.9375 lands on column 21 and is pulled back to 19.
          const int col = std::min(static_cast<int>(static_cast<float>(l) + sx), static_cast<int>(r) - 1);
          const int row = std::min(static_cast<int>(static_cast<float>(t) + sy), static_cast<int>(b) - 1);
          sum += Px(src, col, row)[i];
        }
        Px(out, x, y)[i] = static_cast<uint8_t>(sum / 8);
      }
  return out;
}

// Mirrors an index into 0 ... limit - 1. The low side does not repeat the edge pixel but the high
// side does: for limit 10, -1 gives 1, 10 gives 9 and 12 gives 7. The final clamp handles offsets
// longer than the image: for limit 4, 9 reflects to -2 and becomes 0.
inline int Bounce(int v, int limit) {
  if (v < 0) v = -v;
  if (v >= limit) v = (limit - 1) - (v - limit);
  return std::clamp(v, 0, limit - 1);
}

// Takes the centres of 16 equal bins around zero, scales them and truncates after adding 0.5.
// Truncation toward zero makes the set lopsided: scale 32 gives -14 at i = 0 (from -14.5) but 15
// at i = 15.
inline std::array<int, 16> Blur16Offsets(float scale) {
  std::array<int, 16> c{};
  for (int i = 0; i < 16; ++i) {
    const float v = static_cast<float>(2 * i + 1) / 32.0f;
    const float d = v - 0.5f;
    const float s = d * scale;
    c[i] = static_cast<int>(0.5f + s);
  }
  return c;
}

// The same scheme with 8 bins, but computed in double, unlike Blur16Offsets. Scale 16 gives
// offsets from -6 to 7.
inline std::array<int, 8> Blur8Offsets(float scale) {
  static const double kM[8] = {-0.4375, -0.3125, -0.1875, -0.0625, 0.0625, 0.1875, 0.3125, 0.4375};
  std::array<int, 8> c{};
  for (int k = 0; k < 8; ++k) c[k] = static_cast<int>(0.5 + kM[k] * static_cast<double>(scale));
  return c;
}

// 16-tap blur; mask and region are one-channel (empty for none).
inline cv::Mat Blur16Ref(const cv::Mat& src, float scale, const cv::Mat& mask = {}, int mask_thr = 0,
                         const cv::Mat& region = {}) {
  // kRY[k] and kRX[k] pick the row and column offset of tap k. Each is a permutation of 0 ... 15,
  // so every offset is used once per axis. The weights in kW belong to the same k and sum to about
  // 1, which keeps flat areas at their brightness apart from truncation.
  static const int kRY[16] = {4, 0, 8, 5, 11, 3, 14, 1, 10, 12, 6, 15, 2, 9, 7, 13};
  static const int kRX[16] = {5, 2, 1, 7, 14, 15, 3, 13, 8, 11, 10, 0, 12, 9, 6, 4};
  static const float kW[16] = {0.08454496629f, 0.01932866242f, 0.0502218507f,  0.109694607f,
                               0.03870750614f, 0.02401318327f, 0.0325384487f,  0.02619080875f,
                               0.109694607f,   0.06239368659f, 0.105035399f,   0.01099403643f,
                               0.04221768013f, 0.1145604903f,  0.1196422166f,  0.0502218507f};
  const auto c = Blur16Offsets(scale);
  const int W = src.cols, H = src.rows;
  // Mask and region may differ in size from the image. Scaling by (cols - 1) / W keeps lookups in
  // range: a 101-wide mask over 200 pixels has factor 0.5, so column 199 reads mask column 99.
  const float m_w = mask.empty() ? 0.0f : static_cast<float>(mask.cols - 1) / static_cast<float>(W);
  const float m_h = mask.empty() ? 0.0f : static_cast<float>(mask.rows - 1) / static_cast<float>(H);
  const float r_w = region.empty() ? 0.0f : static_cast<float>(region.cols - 1) / static_cast<float>(W);
  const float r_h = region.empty() ? 0.0f : static_cast<float>(region.rows - 1) / static_cast<float>(H);
  // With no mask the threshold is forced to 0, so the tap loop never reads the empty matrix.
  const int thr = mask.empty() ? 0 : mask_thr;
  cv::Mat out(src.size(), src.type());
  for (int h = 0; h < H; ++h)
    for (int w = 0; w < W; ++w) {
      if (!region.empty() &&
          region.at<uint8_t>(static_cast<int>(r_h * static_cast<float>(h)), static_cast<int>(r_w * static_cast<float>(w))) == 0) {
        std::copy_n(Px(src, w, h), src.channels(), Px(out, w, h));
        continue;
      }
      int rows[16], cols[16];
      for (int k = 0; k < 16; ++k) {
        rows[k] = Bounce(h + c[kRY[k]], H);
        cols[k] = Bounce(w + c[kRX[k]], W);
        // The mask is looked up at the bounced position, so Bounce must run first. A rejected tap
        // falls back to the centre pixel and keeps its weight, so the sum needs no renormalising.
        if (thr > 0 &&
            mask.at<uint8_t>(static_cast<int>(m_h * static_cast<float>(rows[k])),
                             static_cast<int>(m_w * static_cast<float>(cols[k]))) < thr) {
          rows[k] = h;
          cols[k] = w;
        }
      }
      for (int i = 0; i < src.channels(); ++i) {
        float sum = 0.0f;
        for (int k = 0; k < 16; ++k) {
          const float term = static_cast<float>(Px(src, cols[k], rows[k])[i]) * kW[k];
          // Keep the tap order: float addition is not associative, and TruncToByte can turn a
          // last-bit difference into a whole step of the output byte.
          sum += term;
        }
        Px(out, w, h)[i] = TruncToByte(sum);
      }
    }
  return out;
}

// Eight-tap counterpart of Blur16Ref without mask or region. The index tables are again
// permutations, and the weights sum to about 1.
inline cv::Mat Blur8Ref(const cv::Mat& src, float scale) {
  static const int kRY[8] = {4, 3, 6, 2, 1, 0, 5, 7};
  static const int kRX[8] = {2, 5, 4, 1, 6, 3, 7, 0};
  static const float kW[8] = {0.190281255f, 0.190281255f, 0.190281255f, 0.123725141f,
                              0.092860836f, 0.092860836f, 0.080448862f, 0.039260560f};
  const auto c = Blur8Offsets(scale);
  cv::Mat out(src.size(), src.type());
  for (int h = 0; h < src.rows; ++h)
    for (int w = 0; w < src.cols; ++w)
      for (int i = 0; i < src.channels(); ++i) {
        float sum = 0.0f;
        for (int k = 0; k < 8; ++k) {
          const float term =
              static_cast<float>(Px(src, Bounce(w + c[kRX[k]], src.cols), Bounce(h + c[kRY[k]], src.rows))[i]) * kW[k];
          sum += term;
        }
        Px(out, w, h)[i] = TruncToByte(sum);
      }
  return out;
}

// Four-neighbour sharpening; with a mask (one channel, same size) pixels whose
// mask value is at least 150 are copied.
inline cv::Mat SharpenRef(const cv::Mat& src, float ratio, const cv::Mat& mask = {}) {
  cv::Mat out(src.size(), src.type());
  const int W = src.cols, H = src.rows;
  for (int h = 0; h < H; ++h)
    for (int w = 0; w < W; ++w) {
      if (!mask.empty() && mask.at<uint8_t>(h, w) >= 150) {
        std::copy_n(Px(src, w, h), src.channels(), Px(out, w, h));
        continue;
      }
      // Border pixels stand in for their missing neighbours, so a one-pixel-wide or one-pixel-high
      // image also works.
      const int t = std::max(h - 1, 0), b = std::min(h + 1, H - 1);
      const int l = std::max(w - 1, 0), r = std::min(w + 1, W - 1);
      for (int i = 0; i < src.channels(); ++i) {
        const int sum = Px(src, w, t)[i] + Px(src, w, b)[i] + Px(src, l, h)[i] + Px(src, r, h)[i];
        const float a = static_cast<float>(-sum) * ratio;
        // The centre weight 4 * ratio + 1 balances the four negative neighbours, so flat areas
        // keep their value. With ratio 0.5, a centre of 100 among neighbours of 90 gives -180 +
        // 300 = 120.
        const float k = 4.0f * ratio + 1.0f;
        const float c = static_cast<float>(Px(src, w, h)[i]) * k;
        Px(out, w, h)[i] = TruncToByte(a + c);
      }
    }
  return out;
}

// One Kawase pass; with a mask (one channel, same size) only corners whose
// mask exceeds 70 count and the result fades in by the centre's mask value.
inline cv::Mat KawaseRef(const cv::Mat& src, int mod, float ratio, const cv::Mat& mask = {}) {
  cv::Mat out(src.size(), src.type());
  const int lastx = src.cols - 1, lasty = src.rows - 1;
  for (int h = 0; h < src.rows; ++h)
    for (int w = 0; w < src.cols; ++w) {
      const int l = std::clamp(w - mod, 0, lastx), r = std::clamp(w + mod, 0, lastx);
      const int t = std::clamp(h - mod, 0, lasty), b = std::clamp(h + mod, 0, lasty);
      const int cx[4] = {l, r, l, r}, cy[4] = {t, t, b, b};
      if (mask.empty()) {
        for (int i = 0; i < src.channels(); ++i) {
          int sum = 0;
          for (int k = 0; k < 4; ++k) sum += Px(src, cx[k], cy[k])[i];
          // The corner average is truncated as an integer before it is weighted: corners 10, 10,
          // 10 and 13 give 43 >> 2 = 10.
          const float a = static_cast<float>(sum >> 2) * ratio;
          const float c = static_cast<float>(Px(src, w, h)[i]) * (1.0f - ratio);
          Px(out, w, h)[i] = TruncToByte(a + c);
        }
        continue;
      }
      const int m = mask.at<uint8_t>(h, w);
      if (m == 0) {
        std::copy_n(Px(src, w, h), src.channels(), Px(out, w, h));
        continue;
      }
      bool counts[4];
      int n = 0;
      for (int k = 0; k < 4; ++k) n += (counts[k] = mask.at<uint8_t>(cy[k], cx[k]) > 70) ? 1 : 0;
      // A masked centre may have no counting corner. Ratio 0 then leaves the centre value, and
      // max(n, 1) below avoids the division by zero.
      const float rt = n == 0 ? 0.0f : ratio;
      const float fade = static_cast<float>(m) / 255.0f;
      for (int i = 0; i < src.channels(); ++i) {
        int sum = 0;
        for (int k = 0; k < 4; ++k) sum += counts[k] ? Px(src, cx[k], cy[k])[i] : 0;
        const float centre = static_cast<float>(Px(src, w, h)[i]);
        const float a = static_cast<float>(sum / std::max(n, 1)) * rt;
        const float c = centre * (1.0f - rt);
        // The blurred value is cut to a whole number before fading, so truncation happens twice on
        // this path. With m = 51 the fade is 0.2, and v = 100 over a centre of 200 gives about
        // 180.
        const float v = static_cast<float>(static_cast<int>(a + c));
        const float p = v * fade;
        const float q = centre * (1.0f - fade);
        Px(out, w, h)[i] = TruncToByte(p + q);
      }
    }
  return out;
}

// Valid-part convolution: output i = sum_k src[i + k] * kern[k], clamped.
inline cv::Mat KernelMult1DRef(const cv::Mat& src, const std::vector<float>& kern, bool vertical) {
  // The output is n - 1 shorter along the filtered axis, so no border rule is needed: 10 pixels
  // and 3 taps give 8. The kernel is not flipped, and it must not be longer than that axis.
  const int n = static_cast<int>(kern.size());
  cv::Mat out = vertical ? cv::Mat(src.rows - n + 1, src.cols, src.type())
                         : cv::Mat(src.rows, src.cols - n + 1, src.type());
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x)
      for (int i = 0; i < src.channels(); ++i) {
        float sum = 0.0f;
        for (int k = 0; k < n; ++k) {
          const float term = static_cast<float>(vertical ? Px(src, x, y + k)[i] : Px(src, x + k, y)[i]) * kern[k];
          sum += term;
        }
        Px(out, x, y)[i] = TruncToByte(sum);
      }
  return out;
}

// Lift, offset, gain and gamma on an RGB image.
inline cv::Mat ColorGradingRef(const cv::Mat& src, float lift, float offset, float gain, float gamma) {
  cv::Mat out(src.size(), CV_8UC3);
  // The exponent is 1 - gamma: gamma 0 changes nothing, and gamma of 1 or more gives exponent 0,
  // which turns every channel white because pow(0, 0) is also 1.
  const float e = std::fmax(1.0f - gamma, 0.0f);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x)
      for (int i = 0; i < 3; ++i) {
        const float p = static_cast<float>(Px(src, x, y)[i]) / 255.0f;
        // Black maps to lift + offset and white to 1 + gain + offset: p = 0.5 with lift 0.1, gain
        // 0.2 and offset 0 gives 0.65. The floor at 0 must precede pow, which yields NaN for a
        // negative base with a fractional exponent.
        float q = std::fmax(p * (1.0f + gain - lift) + lift + offset, 0.0f);
        q = std::pow(q, e);
        q = std::fmin(std::fmax(q, 0.0f), 1.0f);
        Px(out, x, y)[i] = TruncToByte(q * 255.0f);
      }
  return out;
}

namespace detail {

// Holds channels 0, 1 and 2 of a pixel in source order, scaled to 0 ... 1.
struct F3 {
  float x, y, z;
};
inline F3 operator+(F3 a, F3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline F3 operator-(F3 a, F3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline F3 operator*(float k, F3 a) { return {k * a.x, k * a.y, k * a.z}; }
inline F3 operator/(F3 a, float k) { return {a.x / k, a.y / k, a.z / k}; }
inline F3 Abs(F3 a) { return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}; }
inline float Length(F3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
// fmax returns the operand that is not NaN, so NaN becomes 0 here; AdaptiveSharpenPixel depends on
// that.
inline float Sat(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }
inline F3 Sat(F3 a) { return {Sat(a.x), Sat(a.y), Sat(a.z)}; }
inline float Mix(float a, float b, float t) { return a + (b - a) * t; }

// Predicts the centre's luma from an edge-weighted mean of 12 neighbours, amplifies the
// difference, limits it by the local luma range and adds the result equally to all three channels.
// src needs at least three channels.
inline F3 AdaptiveSharpenPixel(const cv::Mat& src, int x, int y, float strength) {
  // The order is relied on by every index below: 0 is the centre, 2, 4, 5, 7 its straight and 1,
  // 3, 6, 8 its diagonal neighbours, 9 to 12 lie two steps along the axes, and the rest are the
  // outer samples.
  static const int kD[25][2] = {{0, 0},  {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0},  {-1, 1},
                                {0, 1},  {1, 1},   {0, -2}, {-2, 0}, {2, 0},  {0, 2},  {0, 3},
                                {1, 2},  {-1, 2},  {3, 0},  {2, 1},  {2, -1}, {-3, 0}, {-2, 1},
                                {-2, -1}, {0, -3}, {1, -2}, {-1, -2}};
  F3 c[25];
  for (int i = 0; i < 25; ++i) {
    const uint8_t* p = Px(src, std::clamp(x + kD[i][0], 0, src.cols - 1), std::clamp(y + kD[i][1], 0, src.rows - 1));
    c[i] = F3{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])} / 255.0f;
  }
  const F3 cblur = (2.0f * (c[2] + c[4] + c[5] + c[7]) + (c[1] + c[3] + c[6] + c[8]) + 4.0f * c[0]) / 16.0f;
  static const int kE[13][3] = {{0, 5, 7},  {1, 2, 4},   {2, 3, 0},   {3, 0, 6},   {4, 11, 8},
                                {5, 7, 15}, {6, 0, 6},   {7, 8, 12},  {8, 17, 14}, {9, 23, 2},
                                {10, 4, 20}, {11, 16, 17}, {12, 14, 13}};
  float e[13];
  for (int i = 0; i < 13; ++i) {
    const F3& p = c[kE[i][0]];
    e[i] = Length(Abs(p - c[kE[i][1]]) + Abs(p - c[kE[i][2]]));
  }
  float L[25];
  for (int i = 0; i < 25; ++i) {
    const F3 s = Sat(c[i]);
    // Luma is the root of weighted squares. The neighbour mean below is likewise taken over
    // squares, with its root drawn at the end.
    L[i] = std::sqrt(s.x * s.x * 0.2126f + s.y * s.y * 0.7152f + s.z * s.z * 0.0722f);
  }
  const float Y0 = L[0];
  const float B = (2.0f * (L[2] + L[4] + L[5] + L[7]) + (L[1] + L[3] + L[6] + L[8]) + 4.0f * L[0]) / 16.0f;
  // Falls with local brightness B, from 1 at black to about 0.27 at white.
  const float k = Sat(0.266666681f + 0.9f * std::exp2(-7.4f * B * B));
  float d[13];
  for (int i = 0; i < 13; ++i) d[i] = (B - L[i]) * (B - L[i]);
  const float E = k * (1.38f * d[0] + 1.15f * (d[2] + d[4] + d[5] + d[7]) + 0.92f * (d[1] + d[3] + d[6] + d[8]) +
                       0.23f * (d[9] + d[10] + d[11] + d[12]));
  float maxedge = e[0];
  for (int i = 1; i < 13; ++i) maxedge = std::fmax(maxedge, e[i]);
  // Tells softly whether three edge values together approach the strongest nearby edge. With
  // maxedge 1, a single value of 1 scores only about 0.16. The added constants keep flat areas
  // from dividing by zero.
  auto soft_if = [&](float a, float b, float cc) {
    return Sat((a + b + cc + 0.056f / 2.5f) / (maxedge + 0.03f / 2.5f) - 0.85f);
  };
  auto A = [&](int i) { return Length(cblur - c[i]); };
  const float sbe = soft_if(e[2], e[9], A(22)) * soft_if(e[7], e[12], A(13)) +
                    soft_if(e[4], e[10], A(19)) * soft_if(e[5], e[11], A(16)) +
                    soft_if(e[1], A(24), A(21)) * soft_if(e[8], A(14), A(17)) +
                    soft_if(e[3], A(23), A(18)) * soft_if(e[6], A(20), A(15));
  // Stays 0 up to sbe of about 0.95 and reaches 1 near 1.37, so full effect takes more than one of
  // the four products.
  const float cst = Sat(2.4002f * sbe - 2.282f);
  const float cs_x = Mix(0.167f, 0.334f, cst), cs_y = Mix(0.250f, 0.500f, cst);
  const float dt = Sat(2.4f * E - 0.82f);
  // As contrast E grows, the weight of straight neighbours rises from 0.25 to 0.75 and that of the
  // samples two steps away falls from 2 to 0.3; diagonals stay at 1.
  const float dWx = std::pow(Mix(0.5f, 0.86602540378f, dt), 2.0f);
  const float dWy = std::pow(Mix(1.0f, 1.0f, dt), 2.0f);
  const float dWz = std::pow(Mix(1.41421356237f, 0.54772255751f, dt), 2.0f);
  const float m = 3.0f * e[0] + 0.02f / 2.5f;
  // W[p] belongs to sample p + 1. The m / e caps cut the weight of samples whose own edge value is
  // far above the centre's.
  float W[12] = {std::fmin(m / e[1], dWy),  dWx, std::fmin(m / e[3], dWy),  dWx,
                 dWx,                       std::fmin(m / e[6], dWy),  dWx, std::fmin(m / e[8], dWy),
                 std::fmin(m / e[9], dWz),  std::fmin(m / e[10], dWz), std::fmin(m / e[11], dWz),
                 std::fmin(m / e[12], dWz)};
  // Lifts a small diagonal weight halfway toward a floor set by its two outer neighbours, at least
  // 0.25: 0.05 beside two weights of 0.4 becomes (0.25 + 0.05) / 2 = 0.15.
  W[0] = (std::fmax(std::fmax((W[8] + W[9]) / 4.0f, W[0]), 0.25f) + W[0]) / 2.0f;
  W[2] = (std::fmax(std::fmax((W[8] + W[10]) / 4.0f, W[2]), 0.25f) + W[2]) / 2.0f;
  W[5] = (std::fmax(std::fmax((W[9] + W[11]) / 4.0f, W[5]), 0.25f) + W[5]) / 2.0f;
  W[7] = (std::fmax(std::fmax((W[10] + W[11]) / 4.0f, W[7]), 0.25f) + W[7]) / 2.0f;
  float N = 0.0f, S = 0.0f, T = 0.0f;
  for (int p = 0; p < 12; ++p) {
    const float t = Sat(20.0f * 4.5f * k * e[p + 1] - 0.221f);
    N += L[p + 1] * L[p + 1] * W[p] * t;
    S += W[p] * t;
    T += t / 12.0f;
  }
  // In a flat area every t is 0, so this is 0 / 0 and N and diff become NaN. The fmax and fmin
  // that form pos and neg turn that into 0, and the pixel keeps its colour; std::max would not
  // guarantee this.
  N = std::sqrt(N / S);
  // Contrast damps the gain: strength 1 gives 1.6 at E = 0 and about 0.89 at E = 1. Strength 0 is
  // not a plain copy, because the 0.01 term below remains.
  const float s = strength / (strength * 0.5f * E + 0.625f);
  float diff = (Y0 - N) * (T * s + 0.01f);
  float lo = L[0], hi = L[0];
  for (int i = 1; i < 25; ++i) {
    lo = std::fmin(lo, L[i]);
    hi = std::fmax(hi, L[i]);
  }
  float dist = std::fmin(hi - Y0, Y0 - lo);
  // Room up to 0.1 is kept and more is compressed: 0.5 becomes about 0.122.
  dist = std::fmin(dist, 0.1f * (1.0f - 0.056f) + dist * 0.056f);
  // A rational approximation of tanh that approaches sl smoothly and reaches it at |v| = 3 * sl.
  // The result is never negative; the subtraction below restores the sign for the darkening part.
  auto soft_lim = [](float v, float sl) {
    const float q = v / sl;
    return Sat(std::fabs(q) * (27.0f + q * q) / (27.0f + 9.0f * q * q)) * sl;
  };
  auto wpmean = [](float a, float b, float w) { return w * std::fabs(a) + std::fabs(1.0f - w) * std::fabs(b); };
  const float pos = std::fmax(diff, 0.0f), neg = std::fmin(diff, 0.0f);
  diff = wpmean(pos, soft_lim(pos, dist), cs_x) - wpmean(neg, soft_lim(neg, dist), cs_y);
  // Changes up to 0.2 are cut to 40 percent and any excess passes in full: 0.3 becomes 0.08 + 0.1
  // = 0.18.
  diff = std::fmin(diff, 0.2f) * 0.4f + std::fmax(diff - 0.2f, 0.0f);
  const float lim = Sat(Y0 + diff) - Y0;
  return Sat(c[0] + F3{lim, lim, lim});
}

}  // namespace detail

// Edge-adaptive luma sharpening of an RGB image; with a mask (one channel,
// same size) pixels whose mask value exceeds 150 are copied.
inline cv::Mat AdaptiveSharpenRef(const cv::Mat& src, float strength, const cv::Mat& mask = {}) {
  cv::Mat out(src.size(), CV_8UC3);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      // A mask value of exactly 150 is still sharpened here, whereas SharpenRef copies it.
      if (!mask.empty() && mask.at<uint8_t>(y, x) > 150) {
        std::copy_n(Px(src, x, y), 3, Px(out, x, y));
        continue;
      }
      const detail::F3 v = detail::AdaptiveSharpenPixel(src, x, y, strength);
      uint8_t* o = Px(out, x, y);
      o[0] = TruncToByte(v.x * 255.0f);
      o[1] = TruncToByte(v.y * 255.0f);
      o[2] = TruncToByte(v.z * 255.0f);
    }
  return out;
}

}  // namespace opencl::testing
