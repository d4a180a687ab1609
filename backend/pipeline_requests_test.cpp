/*
 * Exercises the requests that the pipeline answers on the bus. A case issues a method through
 * Call, receives a shared Outcome, and checks the resolved value or the refusal text, mostly
 * through two helpers that wait for the answer first, since a request can settle after Call has
 * returned. The bulk of the cases use the fixture's pipeline, while two GPU list cases build their
 * own in order to plug in a substitute device lister. Cases that depend on the home folder or on
 * the time zone set up their own first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "backend/pipeline_test_support.h"
#include "opencl/cl.h"
#include "opencl/context.h"
#include "pipeline/camera_node.h"
#include "pipeline/cameraman_filter.h"
#include "pipeline/testing/cameraman_state.h"
#include "pipeline/vcam/client.h"
#include "pipeline/vcam/frame_mapping.h"
#include "platform/testing/test_home.h"
#include "platform/base/testing/tree_path.h"

namespace backend::testing {
namespace {

// A valid animation, used as it is where a load must succeed and as the base text into which the
// crafted files splice their shapes.
const std::string kSquare = std::string(TESSIK_TESTDATA_DIR) + "/red_square.json";

// Waits first, because the outcome may be settled on another thread and its fields mean nothing
// before that. The text is compared as a whole JSON string, so a message that only contains the
// expected words fails.
void ExpectRejected(const std::shared_ptr<Outcome>& o, const std::string& text) {
  EXPECT_TRUE(o->wait());
  EXPECT_FALSE(o->resolved);
  EXPECT_EQ(o->value, Json(text));
}

// On a refusal the message prints the value, which then holds the refusal text. The expected value
// converts to Json at the call, so plain true, 0 or a string can be passed.
void ExpectResolved(const std::shared_ptr<Outcome>& o, const Json& value) {
  EXPECT_TRUE(o->wait());
  EXPECT_TRUE(o->resolved) << o->value;
  EXPECT_EQ(o->value, value);
}

// The load comes first because show finds an animation by its loaded name: "square" succeeds, the
// never loaded "none" is refused. Whole and fractional numbers are both accepted, as in y 1 next
// to scale 0.25.
TEST_F(PipelineTest, AnimationLoadAndShowCheckTheirParamsAndTheFile) {
  ExpectResolved(Call(*pipeline, "animation.load", Json{{"name", "square"}, {"location", kSquare}}), true);
  ExpectResolved(Call(*pipeline, "animation.show", Json{{"name", "square"}, {"scale", 0.25}, {"x", 0.5}, {"y", 1}}),
                 true);
  ExpectRejected(Call(*pipeline, "animation.show", Json{{"name", "none"}, {"scale", 1}, {"x", 0}, {"y", 0}}),
                 "failed to show");

  platform::testing::TempHome home;
  const std::string fifo = home.path() + "/animation.fifo";
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so a
  // loader that just opened the path would hang. Without the FIFO this row would merely repeat the
  // missing file, hence the ASSERT.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Three paths that are no regular file: one that does not exist, the FIFO and a folder. Their
  // params are well formed, so the refusal is about the file and reads differently from the one
  // for bad params.
  for (const std::string& location : {home.path() + "/missing.json", fifo, home.path()}) {
    SCOPED_TRACE(location);
    ExpectRejected(Call(*pipeline, "animation.load", Json{{"name", "x"}, {"location", location}}), "failed to load");
  }

  // Wrong shapes of params: an empty object, a bare string, no location, a numeric name and a null
  // location. The numeric name comes with a loadable file, so only the name can cause that
  // refusal.
  const Json bad_loads[] = {Json::object(), Json("square"), Json{{"name", "x"}},
                            Json{{"name", 1}, {"location", kSquare}}, Json{{"name", "x"}, {"location", nullptr}}};
  for (const Json& params : bad_loads) {
    SCOPED_TRACE(params.dump());
    ExpectRejected(Call(*pipeline, "animation.load", params), "invalid param");
  }
  // In turn: scale missing, scale given as the text "1", which is not converted, name missing, y
  // missing, and the right values by position in an array instead of by key. The name "square" is
  // loaded by now, so an unknown name is not what fails.
  const Json bad_shows[] = {Json{{"name", "square"}, {"x", 0}, {"y", 0}},
                            Json{{"name", "square"}, {"scale", "1"}, {"x", 0}, {"y", 0}},
                            Json{{"scale", 1}, {"x", 0}, {"y", 0}}, Json{{"name", "square"}, {"scale", 1}, {"x", 0}},
                            Json::array({"square", 1, 0, 0})};
  for (const Json& params : bad_shows) {
    SCOPED_TRACE(params.dump());
    ExpectRejected(Call(*pipeline, "animation.show", params), "invalid param");
  }
}

// The two files of the kind that ended the program through this request: a
// group nested 100,000 deep and a repeater of 10^8 copies. Both are refused,
// and the bus thread that asked is free at once.
TEST_F(PipelineTest, AnimationLoadRefusesFilesThatWouldEndTheProgram) {
  // Reads the whole file into a string. If it cannot be opened the string is empty, and the search
  // for the shapes key below stops the test.
  const std::string square = [] {
    std::ifstream in(kSquare);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const std::string shapes = R"("shapes":[)";
  const size_t at = square.find(shapes);
  // Continuing with npos would not fail cleanly: adding the key's 10 characters wraps round to
  // offset 9, in the middle of unrelated text.
  ASSERT_NE(at, std::string::npos);
  // Inserts a shape directly after the opening bracket of the first shapes array, with a comma
  // before what was there. The array must therefore already hold an element, or the trailing comma
  // would make the JSON invalid and the refusal would prove nothing.
  const auto with_shapes = [&](const std::string& inside) {
    std::string text = square;
    text.insert(at + shapes.size(), inside + ",");
    return text;
  };
  std::string deep;
  // Each opening adds an object and an array, so the text nests 200,000 brackets deep in about 1.9
  // MB (17 characters to open and 2 to close, 100,000 times). The closings match the openings, so
  // the syntax is sound and only the depth is extreme.
  for (int i = 0; i < 100000; ++i) deep += R"({"ty":"gr","it":[)";
  for (int i = 0; i < 100000; ++i) deep += "]}";
  // This text is only a few hundred characters long, so neither file size nor nesting gives it
  // away; the cost lies in the copy count under "c".
  const std::string repeater =
      R"({"ty":"gr","it":[{"ty":"rc","d":1,"s":{"a":0,"k":[10,10]},"p":{"a":0,"k":[0,0]},"r":{"a":0,"k":0}},)"
      R"({"ty":"rp","c":{"a":0,"k":100000000},"o":{"a":0,"k":0},"m":1,"tr":{"ty":"tr","p":{"a":0,"k":[1,0]},)"
      R"("a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"so":{"a":0,"k":100},"eo":{"a":0,"k":100}}}]})";
  platform::testing::TempHome home;
  // Numbers the files so that the two texts get separate paths.
  int n = 0;
  for (const std::string& text : {with_shapes(deep), with_shapes(repeater)}) {
    const std::string path = home.path() + "/crafted" + std::to_string(n++) + ".json";
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the file before the load request reads it.
    std::ofstream(path) << text;
    SCOPED_TRACE(path);
    auto outcome = Call(*pipeline, "animation.load", Json{{"name", "x"}, {"location", path}});
    ExpectRejected(outcome, "failed to load");
    // Checked after ExpectRejected has waited for the outcome. An answer recorded on the test's
    // own thread would mean that the load held up its caller.
    EXPECT_NE(outcome->thread, std::this_thread::get_id()) << "parsed on the requesting thread";
  }
}

TEST_F(PipelineTest, VcamLastfetchIsZeroUntilAReaderFetchesThenItsTimeInMicroseconds) {
  ExpectResolved(Call(*pipeline, "vcam.lastfetch"), 0);
  auto client = vcam::CreateClient(mapping_name);
  // The clock is read on both sides of the fetch, so the reported time has to lie between the two
  // readings without any tolerance.
  const int64_t before = vcam::now_ticks();
  (void)client->GetFrame();
  const int64_t after = vcam::now_ticks();
  auto o = Call(*pipeline, "vcam.lastfetch");
  ASSERT_TRUE(o->resolved);
  ASSERT_TRUE(o->value.is_number_integer());
  // Ten ticks make a microsecond. Integer division keeps order, so the bounds hold even within one
  // microsecond: ticks 1234561, 1234565 and 1234569 all become 123456.
  EXPECT_GE(o->value.get<int64_t>(), before / 10);
  EXPECT_LE(o->value.get<int64_t>(), after / 10);

  ExpectResolved(Call(*pipeline, "vcam.start"), true);
  ExpectResolved(Call(*pipeline, "vcam.stop"), true);
  // One call carries params and the other none, and both get the same refusal, so the params do
  // not decide it.
  ExpectRejected(Call(*pipeline, "sysext.install", Json{{"any", 1}}), "not available");
  ExpectRejected(Call(*pipeline, "sysext.uninstall"), "not available");
}

TEST_F(PipelineTest, FaceRequestsStayOpenUntilAFramePasses) {
  auto analysis = Call(*pipeline, "cameraman.face_analysis");
  auto color = Call(*pipeline, "cameraman.get_face_color");
  // Read without waiting, since the point is that both requests are still open when Call returns.
  // The single frame below then settles both, with empty arrays because no face was found.
  EXPECT_FALSE(analysis->settled);
  EXPECT_FALSE(color->settled);
  PipelineParts::camera(*pipeline)->on_frame(Frame());
  ExpectResolved(analysis, Json::array());
  ExpectResolved(color, Json::array());
}

TEST_F(PipelineTest, DebugStatsPublishTheFramingStateAndKeepTheLastMovingTime) {
  const char* old_tz = std::getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string saved = old_tz ? old_tz : "";
  // The stats carry a local time text, so the zone is fixed to make the text for time zero
  // predictable. The call to tzset makes the C library take up the change.
  setenv("TZ", "UTC", 1);
  tzset();
  CameramanFilter& f = *PipelineParts::cameraman(*pipeline);
  // Takes the records published so far, so that the next call returns only what the stats request
  // sends.
  Published();

  ExpectResolved(Call(*pipeline, "cameraman.get_debug_stats"), true);
  EXPECT_EQ(Published(), (std::vector<std::string>{
                             R"(image_pipe/cameraman_debug_stats={"face_pos":"No face detected","is_moving":false,)"
                             R"("is_running":false,"last_updated":"Thu Jan  1 00:00:00 1970\n"})"}));

  // A step just now, moving, with two faces.
  ::pipeline::testing::CameramanState::set_face_boxes(f, {{0.1, 0.2, 0.3, 0.4}, {0.5, 0.5, 0.7, 0.9}});
  // Read before the state is set and the request is made, so the recorded moving time can be
  // required to be no earlier.
  const int64_t now = vcam::now_ticks();
  ::pipeline::testing::CameramanState::set_framing(f, true, now);
  ExpectResolved(Call(*pipeline, "cameraman.get_debug_stats"), true);
  std::vector<std::string> got = Published();
  ASSERT_EQ(got.size(), 1u);
  Json stats = Json::parse(got[0].substr(got[0].find('=') + 1));
  // The position is the centre of each box, which is given by two corners: (0.1 + 0.3) / 2 = 0.2
  // and (0.2 + 0.4) / 2 = 0.3 for the first, 0.6 and 0.7 for the second. Faces are joined with a
  // bar.
  EXPECT_EQ(stats["face_pos"], "(0.200000, 0.300000)|(0.600000, 0.700000)");
  EXPECT_EQ(stats["is_running"], true);
  EXPECT_EQ(stats["is_moving"], true);
  // Kept as a string of its own, because stats is replaced below and the later record must show
  // this same text.
  const std::string moving_text = stats["last_updated"];
  // Ten million ticks make a second. The text resolves whole seconds only, so the exact tick value
  // is compared separately below.
  const std::time_t seconds = static_cast<std::time_t>(PipelineParts::last_moving_time(*pipeline) / 10'000'000);
  char text[64];
  ASSERT_NE(ctime_r(&seconds, text), nullptr);
  EXPECT_EQ(moving_text, text);
  EXPECT_GE(PipelineParts::last_moving_time(*pipeline), now);

  // A step one second old, not moving: not running, and the moving time stays.
  ::pipeline::testing::CameramanState::set_framing(f, false, vcam::now_ticks() - 10'000'000);
  ExpectResolved(Call(*pipeline, "cameraman.get_debug_stats"), true);
  got = Published();
  ASSERT_EQ(got.size(), 1u);
  stats = Json::parse(got[0].substr(got[0].find('=') + 1));
  EXPECT_EQ(stats["is_running"], false);
  EXPECT_EQ(stats["is_moving"], false);
  EXPECT_EQ(stats["last_updated"], moving_text);

  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    // An unset TZ differs from an empty one, so the variable is removed again if it was not there
    // before.
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(PipelineTest, GpuListsOnAMachineWithoutGpus) {
  // pocl is a CPU platform: the lists of GPUs are empty.
  ExpectResolved(Call(*pipeline, "image_pipe.get_gpu_names"), (Json{{"gpu_i", ""}, {"gpu_d", ""}}));
  // The heading is logged even when there is no device to list under it.
  EXPECT_TRUE(Logged("pipeline", "--------GPU NAME--------"));
  ExpectResolved(Call(*pipeline, "image_pipe.get_gpu_infos"), Json::array());
}

// The runtime's devices, every one of them answered as a GPU: a machine whose
// one platform has this machine's devices as GPUs.
class EveryDeviceAGpu : public opencl::DeviceLister {
 public:
  std::vector<cl_platform_id> Platforms() const override { return opencl::RuntimeDevices().Platforms(); }
  std::vector<cl_device_id> Devices(cl_platform_id platform, cl_device_type type) const override {
    // Only the GPU query is widened to all device types; other queries pass unchanged. On a
    // machine with nothing but a CPU device, the code that lists GPUs then still has a real device
    // to describe.
    return opencl::RuntimeDevices().Devices(platform, type == CL_DEVICE_TYPE_GPU ? CL_DEVICE_TYPE_ALL : type);
  }
};

class NoPlatform : public opencl::DeviceLister {
 public:
  std::vector<cl_platform_id> Platforms() const override {
    // The failure arrives as an exception, the way the OpenCL C++ bindings report it, and not as
    // an empty list, so the pipeline has to catch it to answer at all.
    throw cl::Error(-1001 /* CL_PLATFORM_NOT_FOUND_KHR */, "clGetPlatformIDs");
  }
  std::vector<cl_device_id> Devices(cl_platform_id, cl_device_type) const override { return {}; }
};

TEST(PipelineGpuLists, NamesTheFirstTwoGpusAndListsEveryGpuWithItsFingerprint) {
  platform::vandrel::testing::reset();
  // Declared before the pipeline, which is given only a pointer to it. Locals are destroyed in
  // reverse order, so the lister outlives its user.
  const EveryDeviceAGpu gpus;
  PipelineOptions options;
  options.mapping_name = MappingName();
  options.context = pipeline::testing::SharedContext();
  options.devices = &gpus;
  Pipeline pipeline(running_endpoint(), options);

  std::vector<cl::Device> devices;
  // The expected devices come from the same lister in the same order, but from its first platform
  // alone, which is why the size of the answer is only given a lower bound further down.
  for (cl_device_id id : gpus.Devices(gpus.Platforms().front(), CL_DEVICE_TYPE_GPU)) devices.emplace_back(id);
  ASSERT_FALSE(devices.empty());
  const std::string first = devices[0].getInfo<CL_DEVICE_NAME>();
  // With a single device the second name must be the empty string, not a missing key.
  const std::string second = devices.size() > 1 ? devices[1].getInfo<CL_DEVICE_NAME>() : "";
  ExpectResolved(Call(pipeline, "image_pipe.get_gpu_names"), (Json{{"gpu_i", first}, {"gpu_d", second}}));
  EXPECT_TRUE(Logged("pipeline", "gpu_0: " + first));

  auto infos = Call(pipeline, "image_pipe.get_gpu_infos");
  ASSERT_TRUE(infos->resolved) << infos->value;
  ASSERT_TRUE(infos->value.is_array());
  ASSERT_GE(infos->value.size(), devices.size());
  EXPECT_EQ(infos->value[0], (Json{{"id", opencl::DeviceHash(devices[0])},
                                   {"name", first},
                                   {"vendor", devices[0].getInfo<CL_DEVICE_VENDOR>()}}));
}

// The two requests treat the same exception differently: the names fall back to empty strings and
// resolve, while the infos are refused with a message.
TEST(PipelineGpuLists, WithoutAPlatformNamesAreEmptyAndTheInfosAreRefused) {
  const NoPlatform none;
  PipelineOptions options;
  options.mapping_name = MappingName();
  options.context = pipeline::testing::SharedContext();
  options.devices = &none;
  Pipeline pipeline(running_endpoint(), options);
  ExpectResolved(Call(pipeline, "image_pipe.get_gpu_names"), (Json{{"gpu_i", ""}, {"gpu_d", ""}}));
  ExpectRejected(Call(pipeline, "image_pipe.get_gpu_infos"), "unable to get platforms");
}

TEST_F(PipelineTest, GpuIdIsStoredAsGivenAndReadBack) {
  platform::testing::TempHome home;
  // The fresh home has no stored id yet, and reading one is then a refusal, not an empty answer.
  ExpectRejected(Call(*pipeline, "image_pipe.get_gpu_id"), "failed to read configstore");
  ExpectRejected(Call(*pipeline, "image_pipe.set_gpu_id", 5), "invalid id");
  ExpectRejected(Call(*pipeline, "image_pipe.set_gpu_id", Json{{"id", "x"}}), "invalid id");
  // The id is not checked against the devices present: an unknown name, 32 hex digits and the
  // empty string all come back unchanged. The last shows that a stored empty id differs from none
  // stored.
  for (const std::string id : {"no such device", "0123456789abcdef0123456789abcdef", ""}) {
    ExpectResolved(Call(*pipeline, "image_pipe.set_gpu_id", id), true);
    ExpectResolved(Call(*pipeline, "image_pipe.get_gpu_id"), id);
  }
}

TEST_F(PipelineTest, SetGpuIdFailsWhenTheStoreCannotBeWritten) {
  platform::testing::TempHome home;
  // A file where the store's folder goes: no permission bits involved, so this
  // holds for root too.
  std::filesystem::create_directories(home.path() + "/.config");
  // Creates a plain file under the folder's own name, which needs the parent folder made just
  // above. Nothing can then be created below that path.
  std::ofstream(home.folder()) << "not a folder";
  ExpectRejected(Call(*pipeline, "image_pipe.set_gpu_id", "abc"), "failed to set configstore");
  ExpectRejected(Call(*pipeline, "image_pipe.get_gpu_id"), "failed to read configstore");
}

}  // namespace
}  // namespace backend::testing
