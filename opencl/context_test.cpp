#include "opencl/context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bus/configstore.h"
#include "platform/log/logger.h"
#include "opencl/queue.h"
#include "opencl/test_support.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace opencl {
namespace {

std::vector<std::string> Messages(int level, const std::string& tag = "opencl") {
  std::vector<std::string> out;
  for (const auto& line : vandrel_test::logged()) {
    if (line.level == level && line.tag == tag) out.push_back(line.message);
  }
  return out;
}

// Sets (or, with nullptr, removes) one environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

class DeviceTypeEnv : public ScopedEnv {
 public:
  explicit DeviceTypeEnv(const char* value) : ScopedEnv("TESSIK_OPENCL_DEVICE_TYPE", value) {}
};

// The runtime with every GPU hidden: a machine whose only OpenCL platform is a
// CPU one, whatever this machine has.
class WithoutGpus : public DeviceLister {
 public:
  std::vector<cl_platform_id> Platforms() const override { return RuntimeDevices().Platforms(); }
  std::vector<cl_device_id> Devices(cl_platform_id platform, cl_device_type type) const override {
    std::vector<cl_device_id> kept;
    for (cl_device_id device : RuntimeDevices().Devices(platform, type)) {
      cl_device_type kind = 0;
      Check(clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(kind), &kind, nullptr), "clGetDeviceInfo");
      if ((kind & CL_DEVICE_TYPE_GPU) == 0) kept.push_back(device);
    }
    return kept;
  }
};

// A runtime that answers that there is no platform at all.
class NoPlatform : public DeviceLister {
 public:
  std::vector<cl_platform_id> Platforms() const override {
    throw cl::Error(-1001 /* CL_PLATFORM_NOT_FOUND_KHR */, "clGetPlatformIDs");
  }
  std::vector<cl_device_id> Devices(cl_platform_id, cl_device_type) const override {
    ADD_FAILURE() << "no platform to ask";
    return {};
  }
};

// Two platforms: the first without devices, the second with this machine's
// devices (the platform ids are tokens only this lister reads).
class DevicesOnSecondPlatform : public DeviceLister {
 public:
  std::vector<cl_platform_id> Platforms() const override { return {token(1), token(2)}; }
  std::vector<cl_device_id> Devices(cl_platform_id platform, cl_device_type type) const override {
    if (platform == token(1)) return {};
    std::vector<cl_device_id> all;
    for (cl_platform_id real : RuntimeDevices().Platforms()) {
      for (cl_device_id device : RuntimeDevices().Devices(real, type)) all.push_back(device);
    }
    return all;
  }

 private:
  static cl_platform_id token(uintptr_t n) { return reinterpret_cast<cl_platform_id>(n); }
};

TEST(CountKernels, CountsHeadingsUpToNul) {
  struct Case {
    const char* text;
    int count;
  };
  for (const Case& c : {Case{"__kernel void a(int x) {}\nkernel  void\tb() {}", 2},
                        Case{"inline int helper(int v) { return v; }", 0},
                        Case{"kernel void a() {}\0kernel void b() {}", 1},
                        Case{"__kernel  __attribute__((x)) void c() {}", 0}}) {
    EXPECT_EQ(CountKernels(c.text), c.count) << c.text;
  }
}

TEST(ChooseDevice, ExactMatchElseFirst) {
  const std::vector<std::string> three = {"aa11", "bb22", "cc33"};
  EXPECT_EQ(ChooseDevice(three, std::string("bb22")), 1u);
  EXPECT_EQ(ChooseDevice(three, std::string("BB22")), 0u);  // upper case is no match
  EXPECT_EQ(ChooseDevice(three, std::string("bb2")), 0u);
  EXPECT_EQ(ChooseDevice(three, std::nullopt), 0u);
  EXPECT_EQ(ChooseDevice({"aa11", "dd44", "dd44"}, std::string("dd44")), 1u);  // first twin
}

TEST(DeviceType, Setting) {
  {
    DeviceTypeEnv env("gpu");
    EXPECT_EQ(DeviceTypeSetting(), static_cast<cl_device_type>(CL_DEVICE_TYPE_GPU));
  }
  {
    DeviceTypeEnv env("cpu");
    EXPECT_EQ(DeviceTypeSetting(), static_cast<cl_device_type>(CL_DEVICE_TYPE_CPU));
  }
  {
    DeviceTypeEnv env("all");
    EXPECT_EQ(DeviceTypeSetting(), static_cast<cl_device_type>(CL_DEVICE_TYPE_ALL));
    // Names of the first platform's accepted devices: the CPU device here.
    EXPECT_EQ(GpuNames().size(), GpuDevices().size());
  }
  {
    DeviceTypeEnv env("gpu");
    EXPECT_EQ(GpuNames(WithoutGpus()), std::vector<std::string>{});
    EXPECT_EQ(GpuDevices(WithoutGpus()).size(), 0u);
  }
}

// The effect launchers' shape: a run of a row per work item on CPU devices,
// one pixel per work item elsewhere; the setting forces either, but rows only
// where the program was built with the row code.
TEST(LaunchShapeChoice, ByDeviceTypeUnlessTheSettingForcesOne) {
  struct Case {
    const char* setting;  // nullptr: not set
    cl_device_type type;
    bool has_row_shape;
    LaunchShape want;
  };
  const Case cases[] = {
      {nullptr, CL_DEVICE_TYPE_CPU, true, LaunchShape::kRows},
      {nullptr, CL_DEVICE_TYPE_GPU, true, LaunchShape::kPixels},
      {nullptr, CL_DEVICE_TYPE_ACCELERATOR, true, LaunchShape::kPixels},
      {nullptr, CL_DEVICE_TYPE_CPU, false, LaunchShape::kPixels},
      {"pixels", CL_DEVICE_TYPE_CPU, true, LaunchShape::kPixels},
      {"rows", CL_DEVICE_TYPE_GPU, true, LaunchShape::kRows},
      {"rows", CL_DEVICE_TYPE_GPU, false, LaunchShape::kPixels},
      {"Rows", CL_DEVICE_TYPE_GPU, true, LaunchShape::kPixels},
      {"", CL_DEVICE_TYPE_CPU, true, LaunchShape::kRows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " type " + std::to_string(c.type) +
                 (c.has_row_shape ? " with row code" : " without row code"));
    ScopedEnv env("TESSIK_OPENCL_SHAPE", c.setting);
    EXPECT_EQ(DefaultLaunchShape(c.type, c.has_row_shape), c.want);
  }
}

TEST(DeviceDiscovery, NamesComeFromTheFirstPlatformDevicesFromAll) {
  DeviceTypeEnv env("all");
  const std::vector<cl::Device> everywhere = GpuDevices();
  ASSERT_FALSE(everywhere.empty());
  EXPECT_EQ(GpuNames(DevicesOnSecondPlatform()), std::vector<std::string>{});
  EXPECT_EQ(GpuDevices(DevicesOnSecondPlatform()).size(), everywhere.size());

  vandrel_test::reset();
  EXPECT_EQ(GpuDevices(NoPlatform()).size(), 0u);
  EXPECT_EQ(Messages(kLogWarn), std::vector<std::string>{"unable to get devices"});
  try {
    GpuNames(NoPlatform());
    ADD_FAILURE() << "no exception";
  } catch (const cl::Error& e) {
    EXPECT_EQ(e.err(), -1001);
    EXPECT_STREQ(e.what(), "clGetPlatformIDs");
  }
}

// A lister that notes, on the clock the retries sleep on, when each attempt
// begins (every attempt asks for the platforms first).
class AttemptTimes : public DeviceLister {
 public:
  AttemptTimes(const DeviceLister& inner, const platform::base::Clock& clock) : inner_(inner), clock_(clock) {}
  std::vector<cl_platform_id> Platforms() const override {
    times.push_back(clock_.Now() - platform::base::Clock::TimePoint{});
    return inner_.Platforms();
  }
  std::vector<cl_device_id> Devices(cl_platform_id platform, cl_device_type type) const override {
    return inner_.Devices(platform, type);
  }
  mutable std::vector<platform::base::Clock::Duration> times;

 private:
  const DeviceLister& inner_;
  const platform::base::Clock& clock_;
};

// Five failed attempts 250 ms apart, then the dialog and the exception. With no
// platform each attempt warns first; a platform without GPU is no failure.
TEST(AcquireContext, NoUsableDeviceFailsFiveTimes) {
  struct Case {
    const char* machine;
    const DeviceLister& lister;
    std::vector<std::string> warnings;
  };
  const WithoutGpus cpu_only;
  const NoPlatform none;
  const Case cases[] = {{"CPU platform only", cpu_only, {}},
                        {"no platform", none, std::vector<std::string>(5, "unable to get devices")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    TempHome home;
    DeviceTypeEnv env("gpu");
    vandrel_test::reset();
    platform::base::SimulatedClock clock;
    const AttemptTimes lister(c.lister, clock);
    try {
      AcquireContext(clock, lister);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Failed to aquire OpenCL context. Giving up. Abort.");
    }
    using std::chrono::milliseconds;
    EXPECT_EQ(lister.times, (std::vector<platform::base::Clock::Duration>{
                                milliseconds(0), milliseconds(250), milliseconds(500), milliseconds(750),
                                milliseconds(1000)}));
    EXPECT_EQ(clock.Now() - platform::base::Clock::TimePoint{}, milliseconds(1250))
        << "the last failed attempt is followed by its pause too";
    EXPECT_EQ(Messages(kLogWarn), c.warnings);
    EXPECT_EQ(Messages(kLogError), std::vector<std::string>(5, "no devices found"));
    std::vector<std::string> retries;
    for (int i = 0; i < 5; ++i) {
      retries.push_back("Failed to get default context in attempt " + std::to_string(i) +
                        ". Retrying...");
    }
    EXPECT_EQ(Messages(kLogInfo), retries);
    EXPECT_EQ(Messages(kLogError, "dialog"),
              std::vector<std::string>{"OpenCL Error: Failed to find a working OpenCL device. "
                                       "Please update your GPU driver and make sure OpenCL is "
                                       "working."});
  }
}

TEST(GetDefaultContext, FirstRunThenRememberedFingerprint) {
  TempHome home;
  DeviceTypeEnv env("all");
  const std::vector<cl::Device> devices = GpuDevices();
  ASSERT_FALSE(devices.empty());
  const std::string name = devices[0].getInfo<CL_DEVICE_NAME>().c_str();
  const std::string fingerprint = DeviceHash(devices[0]);
  EXPECT_EQ(fingerprint.size(), 32u);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Nothing stored yet is a first start, no failure; a value the store cannot
  // give as a text is one.
  vandrel_test::reset();
  ASSERT_TRUE(GetDefaultContext().has_value());
  EXPECT_EQ(Messages(kLogError), std::vector<std::string>{});
  ASSERT_GE(Messages(kLogInfo).size(), 2u);
  EXPECT_EQ(Messages(kLogInfo)[0], "no device chosen yet: the first is used");
  EXPECT_EQ(Messages(kLogInfo)[1], "0. " + name + " (selected)");
  ASSERT_TRUE(configstore::set_dword("OpenCL_HASH", 7));
  vandrel_test::reset();
  ASSERT_TRUE(GetDefaultContext().has_value());
  EXPECT_EQ(Messages(kLogError), std::vector<std::string>{"failed to read configstore"});
  ASSERT_FALSE(Messages(kLogInfo).empty());
  EXPECT_EQ(Messages(kLogInfo)[0], "0. " + name + " (selected)");

  // The stored fingerprint matches exactly; upper case does not (device 0 either way).
  for (const std::string& stored : {fingerprint, std::string("ABC")}) {
    ASSERT_TRUE(configstore::set_string("OpenCL_HASH", stored));
    vandrel_test::reset();
    auto context = GetDefaultContext();
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(Messages(kLogError), std::vector<std::string>{});
    EXPECT_EQ(Messages(kLogInfo)[0], "0. " + name + " (selected)");
    auto chosen = context->getInfo<CL_CONTEXT_DEVICES>();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0](), devices[0]());
  }
}

TEST(Context, BuildsEveryRegisteredSource) {
  vandrel_test::reset();
  // Counted before the shared context exists in this process? Either way the
  // collection logs the total of what is registered.
  const std::vector<std::string> sources = CollectKernelSources();
  int total = 0;
  for (const std::string& s : sources) total += CountKernels(s);
  EXPECT_GE(total, 9);  // resize (4), YUV (4) and channel order (1) at least
  // Every family of the program, the person crop's three included.
  EXPECT_EQ(total, 31);
  EXPECT_EQ(Messages(kLogDebug), std::vector<std::string>{std::to_string(total) +
                                                          " kernels detected"});
  auto context = testing::SharedContext();
  size_t kernels = 0;
  ASSERT_EQ(clGetProgramInfo(context->program()(), CL_PROGRAM_NUM_KERNELS, sizeof(kernels),
                             &kernels, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(kernels, static_cast<size_t>(total));
}

// A syntax error in any registered source ends the process with the build log.
TEST(ContextDeathTest, BuildErrorAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        static const char kBroken[] = "__kernel void broken_source( { }";
        RegisterKernelSource(kBroken, sizeof(kBroken) - 1);
        Context context;  // only reads the per-user store
      },
      "OpenCL build error");
}

}  // namespace
}  // namespace opencl
