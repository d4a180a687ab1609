#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opencl/context.h"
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

// Programs for GPUs are built without the row-shape code: the sources must
// build both ways, and the queue must then keep to the per-pixel shape.
TEST_F(EffectKernelsTest, ProgramBuildsWithoutTheRowShape) {
  const std::vector<std::string> sources = CollectKernelSources();
  std::vector<const char*> texts;
  std::vector<size_t> lengths;
  for (const std::string& text : sources) {
    texts.push_back(text.data());
    lengths.push_back(text.size());
  }
  cl_int err = CL_SUCCESS;
  cl::Program program(clCreateProgramWithSource(context_->context()(), static_cast<cl_uint>(texts.size()),
                                                texts.data(), lengths.data(), &err));
  ASSERT_EQ(err, CL_SUCCESS);
  const cl::Device device = context_->context().getInfo<CL_CONTEXT_DEVICES>().at(0);
  cl_device_id id = device();
  EXPECT_EQ(clBuildProgram(program(), 1, &id, nullptr, nullptr, nullptr), CL_SUCCESS)
      << program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(device);
  EXPECT_TRUE(context_->has_row_shape());  // a CPU device here
}

}  // namespace
}  // namespace opencl
