#include <gtest/gtest.h>

#include "opencl/test_support.h"

namespace opencl {
namespace {

class EffectKernelsTest : public testing::ClTest {};

// Every effect kernel is part of the one program and can be made by name.
TEST_F(EffectKernelsTest, AllAreInTheProgram) {
  for (const char* name :
       {"AlphaBlending", "AlphaBlending2", "roi8", "blur_opt8", "init_blur16_const", "blur_opt16", "erosion",
        "dilation", "sharpen", "sharpenWithMask", "adaptiveSharpen", "adaptiveSharpenWithMask", "KawaseBlur",
        "KawaseBlurWithMask", "extrude", "KernelMult1D", "colorGrading"}) {
    EXPECT_NO_THROW(queue_.GetKernel(name)) << name;
  }
}

}  // namespace
}  // namespace opencl
