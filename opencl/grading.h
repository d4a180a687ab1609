// Three-way colour corrector on RGB device images: lift raises the black level,
// gain scales the upper range, offset shifts everything, gamma bends the
// midtones; the same four numbers for R, G and B.
#pragma once

#include <memory>

#include "opencl/image.h"
#include "opencl/queue.h"

namespace opencl {

// Per channel with p = byte / 255: max(0, p (1 + gain - lift) + lift + offset)
// raised to max(0, 1 - gamma), clamped to 0 ... 1, x 255 truncated. A source that
// is not RGB is converted first; returns a finished, tightly packed RGB image.
std::shared_ptr<Image> ColorGrading(Queue& queue, std::shared_ptr<Image> src, float lift, float offset,
                                    float gain, float gamma);

}  // namespace opencl
