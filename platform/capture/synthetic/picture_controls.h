// What the synthetic camera's sensor and image processor do with its UVC
// control values, as a webcam's would before it encodes a frame: digital zoom
// with pan and tilt (a crop of the sensor picture scaled back to its size),
// roll (the sensor read out mirrored or upside down), exposure, gain and
// backlight compensation (brighter or darker light), white balance and the
// chip's colour gains (a warmer or cooler picture), saturation and hue,
// contrast and brightness, gamma, and sharpness (sharper, or softer below its
// default). The default values leave the picture exactly as the sensor made
// it; manual exposure at its default too.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace platform::capture::synthetic {

// The values in the units of the camera's control table; the defaults are
// the table's defaults.
struct PictureControls {
  // Camera terminal.
  int32_t exposure = -6;       // log2 seconds; in automatic mode the camera exposes by itself
  bool exposure_auto = true;
  int32_t zoom = 100;          // magnification x 100
  int32_t pan = 0, tilt = 0;   // degrees; the full range takes the view from edge to edge
  // Bit 0 mirrors the sensor's read-out left to right, bit 1 turns it upside
  // down. Pan and tilt act on the picture as read out: after a mirror, the
  // same pan shows the other side of the scene.
  int32_t roll = 0;
  // Processing unit.
  int32_t brightness = 0;
  int32_t contrast = 32;       // 32 leaves the contrast as it is
  int32_t hue = 0;             // hundredths of a degree, as UVC counts hue
  int32_t saturation = 64;     // 64 leaves the colours as they are, 0 is grey
  int32_t sharpness = 3;
  int32_t gamma = 100;         // gamma x 100
  int32_t white_balance = 4600;  // kelvin; in automatic mode the picture stays neutral
  bool white_balance_auto = true;
  int32_t backlight = 1;
  int32_t gain = 0;
  // Camera chip: the white-balance gains on the sensor's red, green and blue
  // (128 is one), before any of the processing unit's steps.
  int32_t chip_red = 128, chip_green = 128, chip_blue = 128;

  bool operator==(const PictureControls&) const = default;
};

// The processing for one set of values, prepared once (lookup tables, a
// colour matrix) and then applied to any number of pictures. Const methods
// may be called from several threads.
class PictureProcessor {
 public:
  explicit PictureProcessor(const PictureControls& controls = {});

  // The values change nothing: Process copies.
  bool identity() const { return identity_; }

  // The part of a sensor picture of `size` that the output shows (before the
  // roll turns it).
  cv::Rect View(cv::Size size) const;

  // Where a rectangle of the viewed picture lands in the output of `size`:
  // mirrored and turned as the roll says.
  cv::Rect Rolled(const cv::Rect& r, cv::Size size) const;

  // `sensor` (packed BGR) as the camera delivers it, into `out` (the same
  // size, reallocated only when it differs). `out` must not share `sensor`'s
  // pixels.
  void Process(const cv::Mat& sensor, cv::Mat& out) const;

  // Processes `sensor` into `out` again only where its pixels inside
  // `changed` (sensor coordinates) can reach, exactly as Process would; the
  // rest of `out` is left as it is. Over a picture processed before, which
  // differs from `sensor` only inside `changed`, this gives Process's result.
  void ProcessChange(const cv::Mat& sensor, const cv::Rect& changed, cv::Mat& out) const;

  // One colour through the per-pixel steps alone (everything but the view
  // and the sharpening): what a flat area of that colour becomes.
  cv::Vec3b Colour(const cv::Vec3b& bgr) const;

 private:
  void ProcessColours(cv::Mat& bgr) const;
  // The output rectangle `area` of the processed `sensor` into `out`, a
  // picture of that size.
  void ProcessArea(const cv::Mat& sensor, const cv::Rect& area, cv::Mat& out) const;

  bool identity_ = true;
  double zoom_ = 1, pan_ = 0, tilt_ = 0;
  bool mirror_ = false, upside_down_ = false;
  cv::Mat light_lut_;    // 1 x 256, 3 channels: chip gains, exposure, gain, backlight, white balance
  bool has_light_ = false;
  cv::Matx34f matrix_;   // BGR to BGR: saturation, hue, contrast, brightness
  bool has_matrix_ = false;
  cv::Mat gamma_lut_;    // 1 x 256, 1 channel
  bool has_gamma_ = false;
  double sharpen_ = 0;   // unsharp-mask amount; below 0 blends towards the blurred picture
};

}  // namespace platform::capture::synthetic
