#include "platform/capture/synthetic/picture_controls.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace platform::capture::synthetic {
namespace {

const PictureControls kDefaults;

// The light the scene is lit by: white balance set to it keeps greys grey.
constexpr double kSceneKelvin = 4600;
// How far a mired of white-balance error moves red and blue (natural log).
constexpr double kPerMired = 0.0035;
// The display encoding the sensor picture is taken to have.
constexpr double kDisplayGamma = 2.2;
constexpr double kPi = 3.14159265358979;

// How much brighter the light reaching the picture is than the sensor's own
// exposure: manual exposure against the control's default, which is the
// exposure the camera would choose by itself for the test picture (so
// switching to manual at the default changes nothing), one stop per step;
// gain up to four times; each step of backlight compensation about 40 %
// either way.
double LightFactor(const PictureControls& c) {
  double stops = c.exposure_auto ? 0.0 : c.exposure - kDefaults.exposure;
  stops += c.gain / 50.0;
  stops += 0.5 * (c.backlight - kDefaults.backlight);
  return std::exp2(stops);
}

// Channel gains B, G, R of a white balance set for `kelvin` on a scene lit at
// kSceneKelvin: set for warmer light than there is, the picture turns blue;
// for cooler light, red.
cv::Vec3d WhiteBalanceGains(const PictureControls& c) {
  if (c.white_balance_auto || c.white_balance <= 0) return {1, 1, 1};
  const double mireds = 1e6 / kSceneKelvin - 1e6 / c.white_balance;
  return {std::exp(-kPerMired * mireds), 1, std::exp(kPerMired * mireds)};
}

// The chip's gains B, G, R on the sensor's channels, as factors.
cv::Vec3d ChipGains(const PictureControls& c) {
  auto factor = [](int32_t gain) { return std::max(0, gain) / static_cast<double>(kDefaults.chip_green); };
  return {factor(c.chip_blue), factor(c.chip_green), factor(c.chip_red)};
}

// Saturation and hue (a turn of the chroma plane, BT.601) and then contrast
// about mid grey, as a BGR to BGR matrix whose fourth column is the offset
// that also carries the brightness.
cv::Matx34f ColourMatrix(const PictureControls& c) {
  cv::Matx33d m = cv::Matx33d::eye();
  if (c.saturation != kDefaults.saturation || c.hue != kDefaults.hue) {
    const double s = std::max(0, c.saturation) / static_cast<double>(kDefaults.saturation);
    const double angle = c.hue / 100.0 * kPi / 180.0;
    // Rows Y, Cb, Cr from B, G, R, and back.
    const cv::Matx33d to_ycc(0.114, 0.587, 0.299,                                   //
                             0.564 * (1 - 0.114), -0.564 * 0.587, -0.564 * 0.299,   //
                             -0.713 * 0.114, -0.713 * 0.587, 0.713 * (1 - 0.299));
    const cv::Matx33d from_ycc = to_ycc.inv();
    // Turning Cb towards Cr takes red towards yellow: the hue angle grows.
    const cv::Matx33d turn(1, 0, 0,                                             //
                           0, s * std::cos(angle), -s * std::sin(angle),        //
                           0, s * std::sin(angle), s * std::cos(angle));
    m = from_ycc * turn * to_ycc;
  }
  const double contrast = std::max(0, c.contrast) / static_cast<double>(kDefaults.contrast);
  const double offset = 128.0 * (1 - contrast) + (c.brightness - kDefaults.brightness);
  cv::Matx34f out;
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) out(r, k) = static_cast<float>(contrast * m(r, k));
    out(r, 3) = static_cast<float>(offset);
  }
  return out;
}

}  // namespace

PictureProcessor::PictureProcessor(const PictureControls& c) {
  const double zoom = std::max(1.0, c.zoom / 100.0);
  zoom_ = zoom;
  // Rolled pictures are turned last, so the view is taken from the other
  // side to act on the picture as read out.
  mirror_ = (c.roll & 1) != 0;
  upside_down_ = (c.roll & 2) != 0;
  pan_ = std::clamp(c.pan / 180.0, -1.0, 1.0) * (mirror_ ? -1 : 1);
  tilt_ = std::clamp(c.tilt / 180.0, -1.0, 1.0) * (upside_down_ ? -1 : 1);

  const double light = LightFactor(c);
  const cv::Vec3d wb = WhiteBalanceGains(c).mul(ChipGains(c));
  has_light_ = light != 1.0 || wb != cv::Vec3d(1, 1, 1);
  if (has_light_) {
    light_lut_.create(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v) {
      const double linear = std::pow(v / 255.0, kDisplayGamma);
      for (int ch = 0; ch < 3; ++ch) {
        const double lit = std::min(1.0, linear * light * wb[ch]);
        light_lut_.at<cv::Vec3b>(0, v)[ch] = cv::saturate_cast<uint8_t>(255.0 * std::pow(lit, 1 / kDisplayGamma));
      }
    }
  }

  has_matrix_ = c.saturation != kDefaults.saturation || c.hue != kDefaults.hue ||
                c.contrast != kDefaults.contrast || c.brightness != kDefaults.brightness;
  if (has_matrix_) matrix_ = ColourMatrix(c);

  has_gamma_ = c.gamma != kDefaults.gamma && c.gamma > 0;
  if (has_gamma_) {
    gamma_lut_.create(1, 256, CV_8UC1);
    const double exponent = kDefaults.gamma / static_cast<double>(c.gamma);
    for (int v = 0; v < 256; ++v)
      gamma_lut_.at<uint8_t>(0, v) = cv::saturate_cast<uint8_t>(255.0 * std::pow(v / 255.0, exponent));
  }

  // Below the default the picture softens until, at 0, it is the blurred one;
  // above it an unsharp mask of up to twice the detail.
  const int below = kDefaults.sharpness;
  sharpen_ = c.sharpness < below ? static_cast<double>(c.sharpness - below) / below
                                 : 0.5 * (c.sharpness - below);

  identity_ = zoom_ == 1.0 && !mirror_ && !upside_down_ && !has_light_ && !has_matrix_ && !has_gamma_ &&
              sharpen_ == 0;
}

cv::Rect PictureProcessor::Rolled(const cv::Rect& r, cv::Size size) const {
  cv::Rect out = r;
  if (mirror_) out.x = size.width - r.x - r.width;
  if (upside_down_) out.y = size.height - r.y - r.height;
  return out;
}

cv::Rect PictureProcessor::View(cv::Size size) const {
  const double w = size.width / zoom_, h = size.height / zoom_;
  // Pan turns the view right, tilt turns it up; at either end of their
  // ranges the view meets the sensor picture's edge.
  const double cx = size.width / 2.0 + pan_ * (size.width - w) / 2;
  const double cy = size.height / 2.0 - tilt_ * (size.height - h) / 2;
  const int x = static_cast<int>(std::lround(cx - w / 2)), y = static_cast<int>(std::lround(cy - h / 2));
  const cv::Rect view(x, y, std::max(1, static_cast<int>(std::lround(w))), std::max(1, static_cast<int>(std::lround(h))));
  return view & cv::Rect(0, 0, size.width, size.height);
}

void PictureProcessor::ProcessColours(cv::Mat& bgr) const {
  if (has_light_) {
    // One table per channel: OpenCV's three-channel lookup is several times slower.
    const uint8_t* table = light_lut_.ptr<uint8_t>();
    for (int y = 0; y < bgr.rows; ++y) {
      uint8_t* p = bgr.ptr<uint8_t>(y);
      for (int x = 0; x < bgr.cols * 3; x += 3) {
        p[x] = table[p[x] * 3];
        p[x + 1] = table[p[x + 1] * 3 + 1];
        p[x + 2] = table[p[x + 2] * 3 + 2];
      }
    }
  }
  if (has_matrix_) cv::transform(bgr, bgr, matrix_);
  if (has_gamma_) cv::LUT(bgr, gamma_lut_, bgr);
}

namespace {

// The sharpening's blur for pictures `width` wide: its sigma and the radius of
// its kernel, which bounds how far a change reaches.
double BlurSigma(int width) { return std::max(1.0, width / 1280.0 * 1.5); }
int BlurRadius(int width) { return static_cast<int>(std::ceil(3 * BlurSigma(width))); }

}  // namespace

void PictureProcessor::ProcessArea(const cv::Mat& sensor, const cv::Rect& area, cv::Mat& out) const {
  const cv::Rect view = View(sensor.size());
  if (view.size() == sensor.size()) {
    sensor(area).copyTo(out);
  } else {
    // Output pixel (x, y) samples the view at its own centre, the same for
    // every part of the picture, so that parts processed apart fit together.
    const double sx = static_cast<double>(view.width) / sensor.cols, sy = static_cast<double>(view.height) / sensor.rows;
    const cv::Matx23d to_sensor(sx, 0, view.x + (area.x + 0.5) * sx - 0.5,  //
                                0, sy, view.y + (area.y + 0.5) * sy - 0.5);
    cv::warpAffine(sensor, out, to_sensor, area.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  }
  ProcessColours(out);
}

void PictureProcessor::Process(const cv::Mat& sensor, cv::Mat& out) const {
  ProcessChange(sensor, cv::Rect(0, 0, sensor.cols, sensor.rows), out);
}

void PictureProcessor::ProcessChange(const cv::Mat& sensor, const cv::Rect& changed, cv::Mat& out) const {
  const cv::Rect whole(0, 0, sensor.cols, sensor.rows);
  out.create(sensor.size(), CV_8UC3);
  // Where the change lands in the output: through the view, a pixel more for
  // the interpolation, and the sharpening's reach.
  const cv::Rect view = View(sensor.size());
  const double zx = static_cast<double>(sensor.cols) / view.width, zy = static_cast<double>(sensor.rows) / view.height;
  const int radius = BlurRadius(sensor.cols);
  const int reach = sharpen_ != 0 ? radius : 0;
  const int x0 = static_cast<int>(std::floor((changed.x - view.x - 1) * zx)) - 1 - reach;
  const int y0 = static_cast<int>(std::floor((changed.y - view.y - 1) * zy)) - 1 - reach;
  const int x1 = static_cast<int>(std::ceil((changed.br().x - view.x + 1) * zx)) + 1 + reach;
  const int y1 = static_cast<int>(std::ceil((changed.br().y - view.y + 1) * zy)) + 1 + reach;
  const cv::Rect reached = cv::Rect(x0, y0, x1 - x0, y1 - y0) & whole;
  if (reached.empty()) return;
  // The sharpening of the reached pixels needs their neighbours as well.
  const cv::Rect area = cv::Rect(reached.x - reach, reached.y - reach, reached.width + 2 * reach,
                                 reached.height + 2 * reach) & whole;
  cv::Mat part;
  ProcessArea(sensor, area, part);
  if (sharpen_ != 0) {
    // Within the whole picture the blur's border is the picture's own; inside
    // it a part's border lies at least `reach` from every pixel that is kept.
    cv::Mat blurred;
    const int k = 2 * radius + 1;
    cv::GaussianBlur(part, blurred, cv::Size(k, k), BlurSigma(sensor.cols));
    cv::addWeighted(part, 1 + sharpen_, blurred, -sharpen_, 0, part);
  }
  const cv::Mat kept = part(reached - area.tl());
  if (mirror_ || upside_down_) {
    cv::Mat into = out(Rolled(reached, sensor.size()));
    cv::flip(kept, into, mirror_ && upside_down_ ? -1 : mirror_ ? 1 : 0);
  } else {
    kept.copyTo(out(reached));
  }
}

cv::Vec3b PictureProcessor::Colour(const cv::Vec3b& bgr) const {
  cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
  ProcessColours(pixel);
  return pixel.at<cv::Vec3b>(0, 0);
}

}  // namespace platform::capture::synthetic
