// card_generate OUT.png [TEXT]: writes a 1280 x 720 frame with one synthetic
// colour card, for the card_detect check.
#include <cstdio>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ai/colorcorrection/testing/card_generator.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: card_generate OUT.png [TEXT]\n");
    return 2;
  }
  cv::Mat frame = ai::colorcorrection::testing::grey_frame(1280, 720);
  ai::colorcorrection::testing::CardSpec spec;
  spec.text = argc > 2 ? argv[2] : "TC01";
  spec.centre = {700, 200};
  spec.side = 100;
  spec.degrees = 10;
  ai::colorcorrection::testing::draw_card(frame, spec);
  cv::cvtColor(frame, frame, cv::COLOR_RGB2BGR);
  return cv::imwrite(argv[1], frame) ? 0 : 2;
}
