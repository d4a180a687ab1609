// The pipeline's RPC methods: animations, the virtual camera's status, the
// auto-framing queries and the choice of the GPU.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "backend/pipeline.h"
#include "backend/pipeline_settings.h"
#include "bus/configstore.h"
#include "opencl/cl.h"
#include "opencl/context.h"
#include "pipeline/animation_node.h"
#include "pipeline/cameraman_filter.h"
#include "pipeline/vcam/frame_mapping.h"
#include "pipeline/virtual_camera_node.h"
#include "platform/log/logger.h"

namespace backend {

using Json = nlohmann::json;

namespace {

constexpr char kInvalidParam[] = "invalid param";
// The configstore key that get_gpu_id reads and set_gpu_id writes; both must use the same one.
constexpr char kGpuHashName[] = "OpenCL_HASH";
// What the runtime answers when it has no platform at all.
constexpr cl_int kPlatformNotFound = -1001;

// Returns false for params that are not an object, a missing key or a value that is not a string;
// out is written only on success.
bool StringMember(const Json& params, const char* key, std::string& out) {
  if (!params.is_object()) return false;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Like StringMember, but SettingFloat decides which values count as a number, and out keeps its
// old value when it refuses one.
bool FloatMember(const Json& params, const char* key, float& out) {
  if (!params.is_object()) return false;
  auto it = params.find(key);
  if (it == params.end()) return false;
  std::optional<float> v = SettingFloat(*it);
  if (!v) return false;
  out = *v;
  return true;
}

// ctime_r gives local time and ends the text with a newline, which stays in the result. It needs
// 26 bytes, so the buffer is ample; a time it cannot convert gives an empty string.
std::string CtimeText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  char text[64] = {};
  if (ctime_r(&t, text) == nullptr) return std::string();
  return text;
}

// Keeps the lister's order, which decides the name that get_gpu_names reports first. A cl::Error
// is left for the caller to catch.
std::vector<std::string> DeviceNames(const opencl::DeviceLister& lister, cl_platform_id platform) {
  std::vector<std::string> names;
  for (cl_device_id id : lister.Devices(platform, CL_DEVICE_TYPE_GPU)) {
    names.push_back(cl::Device(id).getInfo<CL_DEVICE_NAME>());
  }
  return names;
}

}  // namespace

void Pipeline::animation_load(const rpc::PromisePtr& promise, const std::string&, const Json& params) {
  std::string name, location;
  if (!StringMember(params, "name", name) || !StringMember(params, "location", location)) {
    promise->reject(kInvalidParam);
    return;
  }
  // The node reads the file once and checks it; only those bytes reach the
  // animation library, on the node's loading thread: a parse can take far
  // longer than this thread, which serves the whole bus, may be held.
  animation->load_later(name, location, [promise](bool loaded) {
    if (loaded) {
      promise->resolve(true);
    } else {
      promise->reject("failed to load");
    }
  });
}

void Pipeline::animation_show(const rpc::PromisePtr& promise, const std::string&, const Json& params) {
  std::string name;
  float scale = 0, x = 0, y = 0;
  // All four members are required; one that is missing or of the wrong type rejects the request
  // before the node is touched.
  if (!StringMember(params, "name", name) || !FloatMember(params, "scale", scale) ||
      !FloatMember(params, "x", x) || !FloatMember(params, "y", y)) {
    promise->reject(kInvalidParam);
    return;
  }
  if (!animation->show(name, scale, x, y)) {
    promise->reject("failed to show");
    return;
  }
  promise->resolve(true);
}

void Pipeline::vcam_lastfetch(const rpc::PromisePtr& promise, const std::string&, const Json&) {
  // The node answers with a time point but the caller expects a number, so a second promise
  // converts between them. Its callbacks are set before the node receives it, so that even an
  // immediate answer finds them.
  auto fetched = promise::make_promise<std::chrono::system_clock::time_point, std::string>();
  fetched->resolve_callback = [promise](const std::chrono::system_clock::time_point& time) {
    const int64_t ticks = std::chrono::duration_cast<vcam::Ticks>(time.time_since_epoch()).count();
    // From 100-ns ticks to microseconds: one second is 10,000,000 ticks and is answered as
    // 1,000,000.
    promise->resolve(ticks / 10);
  };
  fetched->reject_callback = [promise](const std::string& error) { promise->reject(error); };
  virtual_camera->last_update(fetched);
}

void Pipeline::vcam_start(const rpc::PromisePtr& promise, const std::string&, const Json&) {
  // The node's result is itself the answer, so a refusal arrives as a resolved value and not as a
  // rejection. vcam_stop does the same.
  promise->resolve(virtual_camera->start());
}

void Pipeline::vcam_stop(const rpc::PromisePtr& promise, const std::string&, const Json&) {
  promise->resolve(virtual_camera->stop());
}

void Pipeline::sysext_install(const rpc::PromisePtr& promise, const std::string&, const Json&) {
  promise->reject("not available");
}

void Pipeline::sysext_uninstall(const rpc::PromisePtr& promise, const std::string&, const Json&) {
  promise->reject("not available");
}

void Pipeline::cameraman_face_analysis(const rpc::PromisePtr& promise, const std::string&, const Json&) {
  // The filter takes over the promise and has to settle it; nothing is answered here.
  cameraman->face_analysis(promise);
}

void Pipeline::cameraman_get_face_color(const rpc::PromisePtr& promise, const std::string&, const Json&) {
  cameraman->get_face_color(promise);
}

void Pipeline::cameraman_get_debug_stats(const rpc::PromisePtr& promise, const std::string&, const Json&) {
  const int64_t now = vcam::now_ticks();
  const bool moving = cameraman->is_moving();
  // Movement is noted only when this method is called, so the time kept is that of the last call
  // that saw the filter moving.
  if (moving) last_moving_time = now;
  // Ticks are 100 ns, so 10,000,000 make a second. An update 5,000,000 ticks ago gives 0.5 and
  // counts as running; one exactly a second old does not.
  const double elapsed = static_cast<double>(now - cameraman->last_updated()) / 10000000.0;
  const bool running = elapsed < 1.0;

  std::string face_pos;
  const std::vector<FaceBox> boxes = cameraman->face_boxes();
  if (boxes.empty()) {
    face_pos = "No face detected";
  } else {
    for (size_t i = 0; i < boxes.size(); ++i) {
      char pair[128];
      // The centre of the box: x1 = 0.2, x2 = 0.4, y1 = 0.5 and y2 = 0.7 give "(0.300000,
      // 0.600000)". Several faces are joined with "|".
      std::snprintf(pair, sizeof pair, "(%f, %f)", (boxes[i].x1 + boxes[i].x2) / 2,
                    (boxes[i].y1 + boxes[i].y2) / 2);
      if (i > 0) face_pos += "|";
      face_pos += pair;
    }
  }

  // The figures travel in this event; the promise only confirms that it was published. Movement is
  // reported only while the filter is running, and last_updated carries the last movement seen,
  // not the filter's own update time.
  publish("image_pipe", "cameraman_debug_stats",
          Json{{"is_running", running},
               {"is_moving", running && moving},
               {"face_pos", face_pos},
               {"last_updated", CtimeText(last_moving_time / 10000000)}});
  promise->resolve(true);
}

void Pipeline::get_gpu_names(const rpc::PromisePtr& promise, const std::string&, const Json&) {
  std::vector<std::string> names;
  try {
    const std::vector<cl_platform_id> platforms = devices().Platforms();
    // Only the first platform is asked, so GPUs of later platforms do not appear here;
    // get_gpu_infos goes through them all.
    if (!platforms.empty()) names = DeviceNames(devices(), platforms.front());
  } catch (const cl::Error& e) {
    // Having no platform is not a failure: names stays empty and the request resolves with two
    // empty strings. Any other OpenCL error rejects it.
    if (e.err() != kPlatformNotFound) {
      promise->reject("unable to get gpu names");
      return;
    }
  }
  log_info("pipeline", "--------GPU NAME--------");
  for (size_t i = 0; i < names.size(); ++i) {
    log_info("pipeline", "gpu_%d: %s", static_cast<int>(i), names[i].c_str());
  }
  // The first two devices by position, with an empty string where there is none; further ones
  // appear only in the log.
  promise->resolve(Json{{"gpu_i", names.size() > 0 ? names[0] : std::string()},
                        {"gpu_d", names.size() > 1 ? names[1] : std::string()}});
}

void Pipeline::get_gpu_infos(const rpc::PromisePtr& promise, const std::string&, const Json&) {
  std::vector<cl_platform_id> platforms;
  try {
    // Unlike get_gpu_names, any error here rejects, including the one for having no platform.
    platforms = devices().Platforms();
  } catch (const cl::Error&) {
    promise->reject("unable to get platforms");
    return;
  }
  Json result = Json::array();
  try {
    for (cl_platform_id platform : platforms) {
      std::vector<cl_device_id> ids;
      try {
        ids = devices().Devices(platform, CL_DEVICE_TYPE_GPU);
      } catch (const cl::Error&) {
        // A platform whose devices cannot be listed is logged and skipped, so the others still
        // appear. If this name query throws as well, the outer handler rejects the whole request.
        const std::string name = cl::Platform(platform).getInfo<CL_PLATFORM_NAME>();
        log_error("opencl", "unable to get devices from platform %s", name.c_str());
        continue;
      }
      for (cl_device_id id : ids) {
        const cl::Device device(id);
        // The id is a hash of the device and not its position in the list. An error while reading
        // any device drops the entries already gathered.
        result.push_back(Json{{"id", opencl::DeviceHash(device)},
                              {"name", device.getInfo<CL_DEVICE_NAME>()},
                              {"vendor", device.getInfo<CL_DEVICE_VENDOR>()}});
      }
    }
  } catch (const cl::Error&) {
    promise->reject("unable to get opencl infos");
    return;
  }
  promise->resolve(result);
}

void Pipeline::get_gpu_id(const rpc::PromisePtr& promise, const std::string&, const Json&) {
  std::string id;
  // Answers with the stored choice, without checking that such a device is present.
  if (!configstore::get_string(kGpuHashName, id)) {
    promise->reject("failed to read configstore");
    return;
  }
  promise->resolve(id);
}

void Pipeline::set_gpu_id(const rpc::PromisePtr& promise, const std::string&, const Json& params) {
  if (!params.is_string()) {
    promise->reject("invalid id");
    return;
  }
  // The parameter is the bare id string, not an object. It is stored as given, without a look at
  // the device list, and this method leaves the pipeline's current context alone.
  if (!configstore::set_string(kGpuHashName, params.get<std::string>())) {
    promise->reject("failed to set configstore");
    return;
  }
  promise->resolve(true);
}

}  // namespace backend
