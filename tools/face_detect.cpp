// Prints the faces the detector finds in one image file as JSON: score, box
// and the six named keypoints, normalised to the image. By default through the
// auto-framing node's chain (person crop, keypoint box, mapping back); with
// --plain through the default detector alone.
//
//   face_detect IMAGE.png [--plain]
//
// The models are looked up as the program looks them up: in the current
// directory, then under models/ (run it from the project root or the program
// folder).
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ai/facedetector/default_detector.h"
#include "ai/facedetector/person_crop_filter.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "opencl/queue.h"
#include "opencl/transfer.h"

int main(int argc, char** argv) {
  std::string path;
  bool plain = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--plain") {
      plain = true;
    } else if (path.empty() && arg != "-h" && arg != "--help") {
      path = arg;
    } else {
      path.clear();
      break;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: face_detect IMAGE.png [--plain]\n");
    return 2;
  }
  const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) {
    std::fprintf(stderr, "face_detect: cannot read an image from %s\n", path.c_str());
    return 1;
  }
  try {
    auto context = std::make_shared<opencl::Context>();
    // The basic allocator: the lookup allocator reports its buffers on standard
    // output, which carries the JSON here.
    auto allocator = std::make_shared<opencl::BasicAllocator>(context);
    opencl::Queue queue(context, allocator);
    std::shared_ptr<ai::facedetector::Detector> detector = ai::facedetector::create_default_detector();
    if (!detector->runnable()) {
      std::fprintf(stderr, "face_detect: the face model did not load (run from the project root)\n");
      return 1;
    }
    if (!plain) ai::facedetector::append_person_crop_chain(*detector);

    std::shared_ptr<opencl::Image> frame = opencl::Upload(queue, image::CVImage(bgr, PixelFormat_BGR));
    std::vector<FaceDetection> faces;
    if (!detector->detect(faces, queue, frame)) {
      std::fprintf(stderr, "face_detect: the face model failed to run\n");
      return 1;
    }
    nlohmann::json out = nlohmann::json::array();
    for (const FaceDetection& f : faces) {
      nlohmann::json face;
      face["score"] = f.score;
      face["box"] = {{"x1", f.box.x1}, {"y1", f.box.y1}, {"x2", f.box.x2}, {"y2", f.box.y2}};
      for (size_t k = 0; k < FaceDetection::kKeypointCount; ++k) {
        const FaceKeypoint& p = f.keypoints[k];
        face["keypoints"][FaceDetection::kKeypointNames[k]] = {{"x", p.x}, {"y", p.y}, {"valid", p.valid}};
      }
      out.push_back(face);
    }
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "face_detect: %s\n", e.what());
    return 1;
  }
}
