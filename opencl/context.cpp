/*
 * Finds an OpenCL device, opens a context on it and builds all kernel sources into one program.
 * AcquireContext repeats GetDefaultContext, which lists devices through a DeviceLister, matches
 * their fingerprints against the stored one and falls back to the first. The Context constructor
 * then joins the table's files with the sources registered so far, so RegisterKernelSource has to
 * run before it to have an effect. Discovery failures are logged and retried, while a program that
 * cannot be created or built ends the process.
 */
#include "opencl/context.h"


#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "bus/configstore.h"
#include "bus/hash.h"
#include "platform/log/logger.h"
#include "platform/crashreport/sentry.h"
#include "platform/dialog/dialog.h"
#include "platform/base/processors.h"
#include "opencl/program_files.h"

namespace opencl {
namespace {

constexpr char kTag[] = "opencl";

// Sources added at run time, newest first; empty at load (constant initialisation).
constinit std::atomic<const KernelSource*> g_sources{nullptr};

std::string InfoString(cl_device_id device, cl_device_info what) {
  size_t size = 0;
  // Asks for the length first, then fetches the text into a string of that size.
  Check(clGetDeviceInfo(device, what, 0, nullptr, &size), "clGetDeviceInfo");
  std::string text(size, '\0');
  if (size > 0) {
    Check(clGetDeviceInfo(device, what, size, text.data(), nullptr), "clGetDeviceInfo");
  }
  // The driver's answer ends with a NUL that is not part of the text.
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  return text;
}

// The CPU device's settings, made before the runtime first loads its devices
// (they are read once, then). pocl starts one worker thread per CPU of the
// machine, not per CPU the process may use: under a narrower affinity mask the
// extra threads only queue behind each other, and every launch wakes them all.
// A value the caller set is kept. Nothing else of pocl's is tuned here: its
// work-group method and vectoriser defaults serve the kernels' row shape; the
// program's one build option is set where it is built (Context::Context).
void ConfigureRuntimeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const int cpus = platform::base::AllowedCpus();
    // A count of zero or less leaves the variable alone, and with it the runtime's own default.
    if (cpus > 0) setenv("POCL_MAX_PTHREAD_COUNT", std::to_string(cpus).c_str(), /*overwrite=*/0);
  });
}

class Runtime final : public DeviceLister {
 public:
  std::vector<cl_platform_id> Platforms() const override {
    // Must precede the first platform query. Devices does without it, since the platform ids it
    // takes come from here.
    ConfigureRuntimeOnce();
    cl_uint count = 0;
    Check(clGetPlatformIDs(0, nullptr, &count), "clGetPlatformIDs");
    std::vector<cl_platform_id> platforms(count);
    // Skipped for a count of zero, as OpenCL rejects a request for zero entries with
    // CL_INVALID_VALUE.
    if (count > 0) Check(clGetPlatformIDs(count, platforms.data(), nullptr), "clGetPlatformIDs");
    return platforms;
  }

  // None of the type is no failure.
  std::vector<cl_device_id> Devices(cl_platform_id platform, cl_device_type type) const override {
    cl_uint count = 0;
    cl_int err = clGetDeviceIDs(platform, type, 0, nullptr, &count);
    // An empty list lets GpuDevices go on to the next platform, where an exception would discard
    // the whole search.
    if (err == CL_DEVICE_NOT_FOUND) return {};
    Check(err, "clGetDeviceIDs");
    std::vector<cl_device_id> devices(count);
    if (count > 0) Check(clGetDeviceIDs(platform, type, count, devices.data(), nullptr), "clGetDeviceIDs");
    return devices;
  }
};

}  // namespace

bool RegisterKernelSource(const char* text, size_t length) {
  auto* node = new KernelSource{text, static_cast<uint64_t>(length), nullptr};  // lives for the run
  const KernelSource* head = g_sources.load(std::memory_order_relaxed);
  do {
    // Set again on each pass: a failed exchange has loaded the current head into `head`. The
    // release order publishes the node's fields to the acquire load in CollectKernelSources. Nodes
    // are not removed or freed, so a reader can walk the list while others add to it.
    node->next = head;
  } while (!g_sources.compare_exchange_weak(head, node, std::memory_order_release,
                                            std::memory_order_relaxed));
  return true;
}

int CountKernels(const char* text) {
  // "kernel" needs no word boundary before it, so "__kernel void a" counts as well. Anything but
  // white space between "kernel" and "void", such as an attribute, keeps a heading from being
  // counted.
  static const std::regex heading(R"(kernel\s+void\s+(\w+))", std::regex::ECMAScript);
  const char* end = text + std::strlen(text);
  return static_cast<int>(std::distance(std::cregex_iterator(text, end, heading),
                                        std::cregex_iterator()));
}

std::vector<std::string> CollectKernelSources() {
  std::vector<std::string> sources;
  int kernels = 0;
  auto add = [&](const char* text, size_t length) {
    std::string source(text, length);
    kernels += CountKernels(source);
    sources.push_back(std::move(source));
  };
  for (const ProgramFile& file : ProgramFiles()) add(file.text, file.length);
  // Walks from the newest node: after registering A and then B, the order is the table's files, B,
  // A.
  for (const KernelSource* s = g_sources.load(std::memory_order_acquire); s; s = s->next) {
    add(s->text, static_cast<size_t>(s->length));
  }
  log_debug(kTag, "%i kernels detected", kernels);
  return sources;
}

cl_device_type DeviceTypeSetting() {
  const char* value = std::getenv("TESSIK_OPENCL_DEVICE_TYPE");
  // Unset, empty and "gpu" mean the same. The comparison is exact, so "CPU" in capitals ends in
  // the warning below and selects the GPU.
  if (value == nullptr || std::strcmp(value, "gpu") == 0 || *value == '\0') {
    return CL_DEVICE_TYPE_GPU;
  }
  if (std::strcmp(value, "cpu") == 0) return CL_DEVICE_TYPE_CPU;
  if (std::strcmp(value, "all") == 0) return CL_DEVICE_TYPE_ALL;
  // Each acquisition attempt reads the setting again; the flag keeps the warning to one per
  // process.
  static std::once_flag warned;
  std::call_once(warned, [value] {
    log_warn(kTag, "unknown TESSIK_OPENCL_DEVICE_TYPE '%s', using gpu", value);
  });
  return CL_DEVICE_TYPE_GPU;
}

const DeviceLister& RuntimeDevices() {
  static const Runtime runtime;
  return runtime;
}

std::vector<cl::Device> GpuDevices(const DeviceLister& lister) {
  // A single try spans all platforms: if a later one fails, devices already found on earlier ones
  // are dropped too, so the caller sees the full list or none.
  try {
    const cl_device_type type = DeviceTypeSetting();
    std::vector<cl::Device> result;
    for (cl_platform_id platform : lister.Platforms()) {
      for (cl_device_id device : lister.Devices(platform, type)) result.emplace_back(device);
    }
    return result;
  } catch (const std::exception&) {
    log_warn(kTag, "unable to get devices");
    return {};
  }
}

std::vector<std::string> GpuNames(const DeviceLister& lister) {
  std::vector<std::string> names;
  const std::vector<cl_platform_id> platforms = lister.Platforms();
  if (platforms.empty()) return names;
  // Can be shorter than the list from GpuDevices, which goes through all platforms. If the first
  // platform has no accepted device, there are no names even though devices exist.
  for (cl_device_id device : lister.Devices(platforms.front(), DeviceTypeSetting())) {
    names.push_back(InfoString(device, CL_DEVICE_NAME));
  }
  return names;
}

std::string DeviceHash(const cl::Device& device) {
  const std::string name = InfoString(device(), CL_DEVICE_NAME);
  const std::string vendor = InfoString(device(), CL_DEVICE_VENDOR);
  hash::MD5 md5;
  // Name before vendor, both cut at the NUL. A change to either would alter the fingerprint, and
  // values already stored under OpenCL_HASH would no longer match.
  md5.update(name);
  md5.update(vendor);
  md5.finalize();
  return hash::to_hex(md5.digest());
}

size_t ChooseDevice(const std::vector<std::string>& fingerprints,
                    const std::optional<std::string>& stored) {
  if (!stored) return 0;
  for (size_t i = 0; i < fingerprints.size(); ++i) {
    if (fingerprints[i] == *stored) return i;
  }
  // Index 0 presumes at least one device; GetDefaultContext returns early when there is none.
  // Identical devices share a fingerprint, so the first of them wins.
  return 0;
}

std::optional<cl::Context> GetDefaultContext(const DeviceLister& lister) {
  try {
    const std::vector<cl::Device> devices = GpuDevices(lister);
    if (devices.empty()) {
      log_error(kTag, "no devices found");
      return std::nullopt;
    }
    std::optional<std::string> stored;
    std::string text;
    // Three outcomes: a text to match, no value yet, or a value that cannot be read as text. The
    // last two leave `stored` empty and so lead to the first device; they differ in the log level.
    if (configstore::get_string("OpenCL_HASH", text)) {
      stored = std::move(text);
    } else if (configstore::is_absent("OpenCL_HASH")) {
      log_info(kTag, "no device chosen yet: the first is used");  // a first start
    } else {
      log_error(kTag, "failed to read configstore");
    }
    std::vector<std::string> fingerprints;
    // Without a stored value ChooseDevice does not look at the fingerprints, so the device queries
    // are saved.
    if (stored) {
      for (const cl::Device& device : devices) fingerprints.push_back(DeviceHash(device));
    }
    const size_t selected = ChooseDevice(fingerprints, stored);
    for (size_t i = 0; i < devices.size(); ++i) {
      log_info(kTag, "%i. %s%s", static_cast<int>(i),
               InfoString(devices[i](), CL_DEVICE_NAME).c_str(),
               i == selected ? " (selected)" : "");
    }
    cl_int err = CL_SUCCESS;
    cl_device_id device = devices[selected]();
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    Check(err, "clCreateContext");
    return cl::Context(context);  // adopts the reference
  } catch (const std::exception&) {
    log_error(kTag, "unable to get default context");
    return std::nullopt;
  }
}

cl::Context AcquireContext(platform::base::Clock& clock, const DeviceLister& lister) {
  for (size_t attempt = 0; attempt < 5; ++attempt) {
    if (std::optional<cl::Context> context = GetDefaultContext(lister)) return *context;
    log_info(kTag, "Failed to get default context in attempt %zu. Retrying...", attempt);
    // Follows the last failure too: attempts start at 0, 250, 500, 750 and 1000 ms if they take no
    // time themselves, and the dialog appears at 1250 ms.
    clock.SleepFor(std::chrono::milliseconds(250));
  }
  dialog::ShowMessage("OpenCL Error",
                      "Failed to find a working OpenCL device. Please update your GPU driver "
                      "and make sure OpenCL is working.",
                      dialog::Icon::Error);
  throw std::runtime_error("Failed to aquire OpenCL context. Giving up. Abort.");
}

cl::Context AcquireContext() { return AcquireContext(*platform::base::RealClock::Instance()); }

// The context is acquired outside the try block, so its std::runtime_error reaches the caller
// instead of aborting.
Context::Context() : context_(AcquireContext()) {
  try {
    log_debug(kTag, "compiling opencl sources...");
    const std::vector<std::string> sources = CollectKernelSources();
    std::vector<const char*> texts;
    std::vector<size_t> lengths;
    for (const std::string& s : sources) {
      // Points into `sources`, which must stay unchanged until the program is created; OpenCL
      // copies the text during that call. With explicit lengths no terminator is needed.
      texts.push_back(s.data());
      lengths.push_back(s.size());
    }
    cl_int err = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(
        context_(), static_cast<cl_uint>(texts.size()), texts.data(), lengths.data(), &err);
    Check(err, "clCreateProgramWithSource");
    program_ = cl::Program(program);  // adopts the reference
  } catch (const cl::Error& e) {
    log_error(kTag, "compile (%i): %s", e.err(), e.what());
    std::abort();
  }

  // A failure here leaves the constructor as cl::Error "clGetContextInfo".
  size_t bytes = 0;
  Check(clGetContextInfo(context_(), CL_CONTEXT_DEVICES, 0, nullptr, &bytes), "clGetContextInfo");
  // The query answers in bytes: with 8-byte handles, 8 bytes mean one device, the number
  // GetDefaultContext creates its context with.
  std::vector<cl_device_id> devices(bytes / sizeof(cl_device_id));
  Check(clGetContextInfo(context_(), CL_CONTEXT_DEVICES, bytes, devices.data(), nullptr),
        "clGetContextInfo");

  // The row-shape code only where it can run (opencl/kernels/row_shape.cl). No other
  // build option: those that relax floating point would change output bytes.
  cl_device_type type = 0;
  // With no device `type` stays 0, which counts as not a CPU.
  if (!devices.empty()) Check(clGetDeviceInfo(devices[0], CL_DEVICE_TYPE, sizeof(type), &type, nullptr), "clGetDeviceInfo");
  const char* forced = std::getenv("TESSIK_OPENCL_SHAPE");
  cpu_device_ = (type & CL_DEVICE_TYPE_CPU) != 0;
  // The setting can add the row code but not remove it: a CPU program has it even under "pixels",
  // and the shape is then settled at launch.
  row_shape_ = cpu_device_ || (forced != nullptr && std::strcmp(forced, "rows") == 0);
  // With no callback given, the call returns after the build has finished, so `err` is its final
  // result.
  const cl_int err = clBuildProgram(program_(), static_cast<cl_uint>(devices.size()), devices.data(),
                                    row_shape_ ? "-DTESSIK_ROW_SHAPE" : nullptr, nullptr, nullptr);
  if (err != CL_SUCCESS) {
    std::string build_log;
    if (!devices.empty()) {
      size_t size = 0;
      // If the log cannot be read it stays empty, and the build error is still reported before the
      // abort.
      if (clGetProgramBuildInfo(program_(), devices[0], CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) ==
              CL_SUCCESS &&
          size > 0) {
        build_log.resize(size);
        clGetProgramBuildInfo(program_(), devices[0], CL_PROGRAM_BUILD_LOG, size,
                              build_log.data(), nullptr);
        // The reported size includes the closing NUL, which is cut off here.
        build_log.resize(std::strlen(build_log.c_str()));
      }
    }
    log_error(kTag, "OpenCL build error\n%s", build_log.c_str());
    std::abort();
  }
  platform::crashreport::reinstall_signal_handlers();  // the compiler the build loaded took them
}

}  // namespace opencl
