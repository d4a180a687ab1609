// card_detect IMAGE.png [--overlay OUT.png]: looks for the colour card in one
// image and prints it as JSON (identifier, code and card corners as fractions
// of the image, the 17 colours). Exit 0 with a card, 1 without, 2 when the
// image (or the overlay) cannot be read or written.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ai/colorcorrection/color_card_detector.h"
#include <nlohmann/json.hpp>

#include "bus/schema_records.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: card_detect IMAGE.png [--overlay OUT.png]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, overlay;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--overlay") == 0 && i + 1 < argc) {
      overlay = argv[++i];
    } else if (input.empty() && argv[i][0] != '-') {
      input = argv[i];
    } else {
      return usage();
    }
  }
  if (input.empty()) return usage();
  const cv::Mat bgr = cv::imread(input, cv::IMREAD_COLOR);
  if (bgr.empty()) {
    std::fprintf(stderr, "card_detect: cannot read %s\n", input.c_str());
    return 2;
  }
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  ai::colorcorrection::ColorCardDetector detector;
  std::optional<ai::colorcorrection::ColorCardDetection> result;
  cv::Mat debug = rgb.clone();
  detector.detect(rgb, result, overlay.empty() ? nullptr : &debug);
  if (!overlay.empty()) {
    cv::Mat out;
    cv::cvtColor(debug, out, cv::COLOR_RGB2BGR);
    if (!cv::imwrite(overlay, out)) {
      std::fprintf(stderr, "card_detect: cannot write %s\n", overlay.c_str());
      return 2;
    }
  }
  if (!result) {
    std::printf("null\n");
    return 1;
  }
  schema::json::Json json = schema::json::Json::object();
  json["card_id"] = result->card_id;
  auto code = result->code_corners;
  auto card = result->card_corners;
  auto colors = result->card.colors;
  schema::json::Json part;
  if (schema::json::make_schema(code)->dump(part).ok()) json["code_corners"] = part;
  if (schema::json::make_schema(card)->dump(part).ok()) json["card_corners"] = part;
  if (schema::json::make_schema(colors)->dump(part).ok()) json["colors"] = part;
  std::printf("%s\n", json.dump(2).c_str());
  return 0;
}
