/*
 * Sends volume requests through the handler's method table to scripted endpoints, then compares
 * the answer with what the endpoint was asked to do and what it now holds. The fixture swaps the
 * handler's endpoint source for its fake before a test body runs, so a test adds endpoints, sends
 * one number and reads the endpoint's counters. The failure table builds its own fake and handler
 * for each row. The last test keeps the handler's default source and asks the machine's real
 * mixer.
 */
#include "backend/audio_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/audio/fake_endpoints.h"

namespace backend {
namespace {

using Json = nlohmann::json;
using platform::audio::testing::FakeAudio;
using platform::audio::testing::FakeEndpoint;

// What one request settled with: the resolved value or the rejection.
struct Answer {
  std::optional<Json> value, error;
  int settlements = 0;
};

// The callbacks hold references to the local answer, so the handler must settle the promise before
// handle returns. Counting completions separately shows a second answer that would merely
// overwrite value or error.
Answer Call(AudioHandler& handler, const Json& params) {
  Answer answer;
  auto promise = promise::make_promise();
  promise->resolve_callback = [&](const Json& v) { answer.value = v; };
  promise->reject_callback = [&](const Json& e) { answer.error = e; };
  promise->completion_callback = [&] { ++answer.settlements; };
  handler.handle(promise, "audio.set_input_volume", params);
  return answer;
}

struct VolumeTest : ::testing::Test {
  VolumeTest() { handler.set_audio_system(audio.factory()); }
  // Declared before the handler, so the fake is destroyed after the handler that holds its
  // factory.
  FakeAudio audio;
  AudioHandler handler;
};

TEST_F(VolumeTest, LevelsAreClampedMutedBelowOnePercentAndReadBack) {
  struct Case {
    const char* name;
    Json params;
    bool muted_before;
    float level_before;
    bool muted_after;
    float level_set;
  };
  // Each row starts at level 0.2 and none asks for 0.2, so exactly one level write is expected in
  // each. Numbers are levels and not percentages: 50 is clamped to 1, as 1.7 is.
  const Case cases[] = {
      {"0.5 on a muted mic", 0.5, true, 0.2f, false, 0.5f},
      {"0.005 mutes", 0.005, false, 0.2f, true, 0.005f},
      {"just below the threshold", 0.0099, false, 0.2f, true, 0.0099f},
      {"0.01 as a float lies just below 0.01: muted", 0.01, false, 0.2f, true, 0.01f},
      {"just above the threshold unmutes", 0.0101, true, 0.2f, false, 0.0101f},
      {"-3 is 0, muted", -3, false, 0.2f, true, 0.0f},
      {"1.7 is 1, unmuted", 1.7, true, 0.2f, false, 1.0f},
      {"integer 50 is 1", 50, false, 0.2f, false, 1.0f},
      {"unsigned 1", Json(1u), false, 0.2f, false, 1.0f},
      {"a number beyond a float's range", 1e300, false, 0.2f, false, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through all rows, and the first matching endpoint wins, so a microphone
    // left from the previous row would take the request.
    audio.endpoints.clear();
    auto mic = audio.Add("Microphone (Tessik Camera - Raw)", c.level_before, c.muted_before);
    mic->steps = 64;  // the device holds 1/64 steps: the answer is what it took
    Answer answer = Call(handler, c.params);
    ASSERT_TRUE(answer.value) << answer.error.value_or(Json()).dump();
    EXPECT_EQ(answer.settlements, 1);
    EXPECT_EQ(mic->muted, c.muted_after);
    ASSERT_EQ(mic->levels_set.size(), 1u);
    EXPECT_FLOAT_EQ(mic->levels_set[0], c.level_set);
    // Mute is written only when it has to change: 0.5 on a muted microphone costs one call, while
    // 50 on an unmuted one costs none.
    EXPECT_EQ(mic->set_mute_calls, c.muted_before == c.muted_after ? 0 : 1);
    ASSERT_TRUE(answer.value->is_number_float());
    // A request such as 0.0101 lies between the steps 0 and 1/64 (0.015625), so the held level
    // differs from the requested one. The answer must match the held level; widening a float to
    // double is exact, so no tolerance is needed.
    EXPECT_DOUBLE_EQ(answer.value->get<double>(), static_cast<double>(mic->level));
  }
}

// 0.25 has an exact float form, so the requested and current levels compare equal. It is also
// above 0.01 on an unmuted endpoint, which leaves nothing to write.
TEST_F(VolumeTest, AnEqualLevelIsNotSetAgain) {
  auto mic = audio.Add("Tessik Camera - Raw", 0.25f, false);
  Answer answer = Call(handler, 0.25);
  ASSERT_TRUE(answer.value);
  EXPECT_DOUBLE_EQ(answer.value->get<double>(), 0.25);
  EXPECT_EQ(mic->set_level_calls, 0);
  EXPECT_EQ(mic->set_mute_calls, 0);
}

TEST_F(VolumeTest, ParamsThatAreNoNumberAreRefusedBeforeAnyDeviceIsTouched) {
  audio.create_fails = true;  // would answer otherwise
  // JSON true and a one-number array are not numbers either. Getting the params text instead of
  // the enumerator's error shows that the type is checked first.
  for (const Json& params : {Json("0.5"), Json(true), Json(nullptr), Json::object(), Json::array({0.5})}) {
    SCOPED_TRACE(params.dump());
    Answer answer = Call(handler, params);
    EXPECT_EQ(answer.error, Json("params must be a number"));
    EXPECT_EQ(answer.settlements, 1);
  }
}

// An endpoint that cannot be opened or named is passed over and the search goes on, so one broken
// device does not hide the microphone behind it.
TEST_F(VolumeTest, TheFirstMatchingEndpointIsTheMicrophone) {
  auto speaker_mic = audio.Add("Headset Microphone", 0.3f);
  auto unreadable = audio.Add("Tessik Camera - Raw (unreadable)", 0.3f);
  unreadable->name_fails = true;
  auto missing = audio.Add("Tessik Camera - Raw (gone)", 0.3f);
  missing->item_fails = true;
  auto lower_case = audio.Add("tessik camera - raw", 0.3f);  // the test is case-sensitive
  auto first = audio.Add("Mikrofon (2- Tessik Camera - Raw)", 0.3f);
  auto second = audio.Add("Tessik Camera - Raw #2", 0.3f);
  Answer answer = Call(handler, 0.75);
  ASSERT_TRUE(answer.value);
  EXPECT_FLOAT_EQ(first->level, 0.75f);
  for (const auto& other : {speaker_mic, unreadable, missing, lower_case, second}) {
    EXPECT_EQ(other->set_level_calls, 0) << other->name;
    EXPECT_FLOAT_EQ(other->level, 0.3f) << other->name;
  }
}

TEST_F(VolumeTest, EachFailingStepHasItsOwnText) {
  struct Case {
    const char* error;
    // A lambda without captures converts to this plain function pointer, so the fake and its
    // endpoint are passed in as arguments.
    void (*arrange)(FakeAudio&, FakeEndpoint&);
  };
  const Case cases[] = {
      {"failed to create device enumerator", [](FakeAudio& a, FakeEndpoint&) { a.create_fails = true; }},
      {"failed to enumerate input devices", [](FakeAudio& a, FakeEndpoint&) { a.enumerate_fails = true; }},
      {"failed to count input devices", [](FakeAudio& a, FakeEndpoint&) { a.count_fails = true; }},
      {"could not find tessik input device", [](FakeAudio&, FakeEndpoint& e) { e.name = "Built-in Microphone"; }},
      {"could not find tessik input device", [](FakeAudio& a, FakeEndpoint&) { a.endpoints.clear(); }},
      {"could not find tessik input device", [](FakeAudio&, FakeEndpoint& e) { e.name_fails = true; }},
      {"failed to get input volume interface", [](FakeAudio&, FakeEndpoint& e) { e.activate_fails = true; }},
      {"failed to set input mute", [](FakeAudio&, FakeEndpoint& e) { e.get_mute_fails = true; }},
      {"failed to set input mute", [](FakeAudio&, FakeEndpoint& e) { e.set_mute_fails = true; }},
      {"failed to set input mute", [](FakeAudio&, FakeEndpoint& e) { e.mute_ignored = true; }},
      {"failed to set input volume", [](FakeAudio&, FakeEndpoint& e) { e.get_level_fails = true; }},
      {"failed to set input volume", [](FakeAudio&, FakeEndpoint& e) { e.set_level_fails = true; }},
  };
  for (const Case& c : cases) {
    // Hides the fixture's fake, so a failure flag set by one row cannot reach the next.
    FakeAudio audio;
    auto mic = audio.Add("Tessik Camera - Raw", 0.4f, false);
    c.arrange(audio, *mic);
    SCOPED_TRACE(c.error);
    AudioHandler handler;
    handler.set_audio_system(audio.factory());
    // From 0.4 unmuted, 0.005 needs both writes, so neither the mute rows nor the level rows can
    // pass by skipping their step.
    Answer answer = Call(handler, 0.005);  // a mute and a level change
    EXPECT_EQ(answer.error, Json(c.error));
    EXPECT_FALSE(answer.value);
    EXPECT_EQ(answer.settlements, 1);
  }
}

// The mute is written before the level and is not rolled back: after the rejection the microphone
// is muted but still at 0.4.
TEST_F(VolumeTest, AMuteStaysChangedWhenTheLevelStepFails) {
  auto mic = audio.Add("Tessik Camera - Raw", 0.4f, false);
  mic->set_level_fails = true;
  Answer answer = Call(handler, 0.0);
  EXPECT_EQ(answer.error, Json("failed to set input volume"));
  EXPECT_TRUE(mic->muted);
  EXPECT_FLOAT_EQ(mic->level, 0.4f);
}

TEST(AudioHandlerOnThisMachine, TheMixerFindsNoCameraMicrophone) {
  // With sound devices present, the result would depend on the machine's hardware.
  if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has sound devices";
  AudioHandler handler;
  Answer answer = Call(handler, 0.5);
  EXPECT_EQ(answer.error, Json("could not find tessik input device"));
}

}  // namespace
}  // namespace backend
