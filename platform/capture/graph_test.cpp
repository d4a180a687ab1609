// The pins of the capture graph, as the capture code finds and checks them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/capture/graph.h"
#include "platform/capture/source.h"
#include "platform/capture/synthetic/synthetic_camera.h"

namespace platform::capture {
namespace {

// Direction, name and category select a pin (a pin without a category answers
// E_NOINTERFACE, which matches any); media types and the stream configuration
// are what a session reads from it. A null out-pointer is refused wherever one
// is written.
TEST(GraphPins, EachPinAnswersWhatItIs) {
  auto camera = std::make_shared<synthetic::SyntheticCamera>(
      synthetic::Options{synthetic::Encoding::kMjpg, 85, /*paced=*/false});
  auto source = MakeSourceFilter(camera);
  std::shared_ptr<SampleGrabber> grabber;
  ASSERT_EQ(CreateSampleGrabber(&grabber), S_OK);
  std::vector<std::shared_ptr<Pin>> source_pins, grabber_pins;
  ASSERT_EQ(source->EnumPins(&source_pins), S_OK);
  ASSERT_EQ(grabber->EnumPins(&grabber_pins), S_OK);
  ASSERT_EQ(source_pins.size(), 1u);
  ASSERT_EQ(grabber_pins.size(), 2u);
  const std::vector<MediaType> caps = camera->capabilities();
  ASSERT_FALSE(caps.empty());

  const struct {
    const char* what;
    Pin* pin;
    Filter* owner;
    PinDirection direction;
    const char* name;
    HRESULT category_result;
    std::vector<MediaType> media_types;
    bool has_stream_config;
  } cases[] = {
      {"camera", source_pins[0].get(), source.get(), PinDirection::kOutput, "Capture", S_OK, caps, true},
      {"grabber in", grabber_pins[0].get(), grabber.get(), PinDirection::kInput, "Input", E_NOINTERFACE, {}, false},
      {"grabber out", grabber_pins[1].get(), grabber.get(), PinDirection::kOutput, "Output", E_NOINTERFACE, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PinDirection direction{};
    EXPECT_EQ(c.pin->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, c.direction);
    std::string name;
    EXPECT_EQ(c.pin->QueryName(&name), S_OK);
    EXPECT_EQ(name, c.name);
    Guid category{};
    EXPECT_EQ(c.pin->QueryCategory(&category), c.category_result);
    if (c.category_result == S_OK) {
      EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
    }
    std::vector<MediaType> types(3);  // whatever was in the list before goes
    EXPECT_EQ(c.pin->EnumMediaTypes(&types), S_OK);
    ASSERT_EQ(types.size(), c.media_types.size());
    for (size_t i = 0; i < types.size(); ++i) EXPECT_TRUE(SameVideoFormat(types[i], c.media_types[i])) << i;
    EXPECT_EQ(c.pin->stream_config() != nullptr, c.has_stream_config);
    EXPECT_EQ(c.pin->filter(), c.owner);

    EXPECT_EQ(c.pin->QueryDirection(nullptr), E_POINTER);
    EXPECT_EQ(c.pin->QueryName(nullptr), E_POINTER);
    EXPECT_EQ(c.pin->EnumMediaTypes(nullptr), E_POINTER);
    EXPECT_EQ(c.pin->QueryCategory(nullptr), c.category_result == S_OK ? E_POINTER : E_NOINTERFACE);
  }
}

}  // namespace
}  // namespace platform::capture
