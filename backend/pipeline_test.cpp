/*
 * Covers the pipeline as a whole: what it registers on the bus, how its nodes are linked, what it
 * publishes when built, how frames and capture events drive its two watchdogs, and how it is torn
 * down. PipelineParts gives access to the private nodes and handlers, and frames are handed
 * straight to the camera node, the head of the chain. A frame gets past the blur node only once
 * start() has been called, so the cases differ mainly in whether and when they call it.
 */
#include "backend/pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/pipeline_test_support.h"
#include "pipeline/animation_node.h"
#include "pipeline/blur_node.h"
#include "pipeline/camera_node.h"
#include "pipeline/cameraman_filter.h"
#include "pipeline/color_correction_node.h"
#include "pipeline/color_grading_node.h"
#include "pipeline/overlay_node.h"
#include "pipeline/vcam/client.h"
#include "pipeline/virtual_camera_node.h"

namespace backend::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(PipelineTest, RegistersItsMethodsAndHandlersInOrderAndServesEach) {
  // Comparing whole vectors checks the order and the absence of extra names as well, so a newly
  // registered method has to be entered here at its place.
  EXPECT_EQ(PipelineParts::method_names(),
            (std::vector<std::string>{"animation.load", "animation.show", "vcam.lastfetch", "vcam.start", "vcam.stop",
                                      "sysext.install", "sysext.uninstall", "cameraman.face_analysis",
                                      "cameraman.get_face_color", "cameraman.get_debug_stats",
                                      "image_pipe.get_gpu_names", "image_pipe.get_gpu_infos",
                                      "image_pipe.get_gpu_id", "image_pipe.set_gpu_id"}));
  EXPECT_EQ(PipelineParts::event_names(),
            (std::vector<std::pair<std::string, std::string>>{{"image_pipe", "set_blur"},
                                                              {"image_pipe", "set_cameraman"},
                                                              {"image_pipe", "set_sharpen"},
                                                              {"image_pipe", "set_color_grading"},
                                                              {"image_pipe", "set_custom_frame"},
                                                              {"image_pipe", "name_overlay"},
                                                              {"raw", "raw_capture"}}));
  for (const std::string& method : PipelineParts::method_names()) {
    // Called without params, so many of these are refused or stay open. Any answer except the one
    // for an unknown method shows that the name has a handler.
    auto outcome = Call(*pipeline, method);
    EXPECT_NE(outcome->value, Json("rpc: unknown method: " + method));
  }
  // Confirms the exact text that the loop above looks for; if the wording changed, the loop alone
  // would pass without testing anything.
  EXPECT_EQ(Call(*pipeline, "image_pipe.nothing")->value, Json("rpc: unknown method: image_pipe.nothing"));
  // A handler that sees data of the wrong kind answers false; one that is
  // missing would count as handled.
  for (const auto& [topic, event] : PipelineParts::event_names()) {
    // An array suits none of the handlers: they want an object, a string for set_custom_frame or a
    // boolean for raw_capture.
    EXPECT_FALSE(Deliver(topic, event, Json::array({1}))) << topic << "/" << event;
  }
}

TEST_F(PipelineTest, LinksTheChainInOrder) {
  Pipeline& p = *pipeline;
  EXPECT_EQ(PipelineParts::camera(p)->next, PipelineParts::cameraman(p));
  EXPECT_EQ(PipelineParts::cameraman(p)->next, PipelineParts::blur(p));
  // The member is named through its base BufferNodeOut, which says whose next is meant.
  EXPECT_EQ(PipelineParts::blur(p)->BufferNodeOut::next, PipelineParts::color_correction(p));
  EXPECT_EQ(PipelineParts::color_correction(p)->next, PipelineParts::color_grading(p));
  EXPECT_EQ(PipelineParts::color_grading(p)->next, PipelineParts::overlay(p));
  EXPECT_EQ(PipelineParts::overlay(p)->next, PipelineParts::animation(p));
  EXPECT_EQ(PipelineParts::animation(p)->next, PipelineParts::virtual_camera(p));
  // The delegate handed to the outside is the camera node itself, so both pointers are brought to
  // the same base type before they are compared.
  EXPECT_EQ(p.camera_delegate(), std::static_pointer_cast<capture::Delegate>(PipelineParts::camera(p)));
  // A count of 1 can be expected because temporary pointers from the lines above are gone at the
  // end of their statements.
  EXPECT_EQ(PipelineParts::camera(p).use_count(), 1) << "the pipeline is the camera node's only holder";
}

TEST_F(PipelineTest, PublishesTheFourRangeRecordsOnceInOrder) {
  // The records are compared as text. JSON objects list their keys in sorted order, so offset_x
  // comes before speed and zoom, and a value held as a double prints with a fraction, as in 3.0,
  // where an integer prints as 3.
  EXPECT_EQ(
      Published(),
      (std::vector<std::string>{
          // The colour-correction node's own, from its construction.
          R"(color_correction/options={"debug":false,"tuner_type":"all"})",
          R"(color_correction/status={"enabled":false})", R"(color_correction/status={"started":false})",
          R"(color_correction/status={"enabled":false})",
          R"(image_pipe/blur_info={"edge_strength":{"current":5,"max":10,"min":0,"step":1},)"
          R"("iteration":{"current":3,"max":8,"min":0,"step":1},"ratio":{"current":0.75,"max":1,"min":0,"step":0.01}})",
          R"(image_pipe/cameraman_info={"offset_x":{"current":0.0,"max":10,"min":-10,"step":0.05},)"
          R"("offset_y":{"current":-2.0,"max":10,"min":-10,"step":0.05},)"
          R"("speed":{"current":3.0,"max":5,"min":0.1,"step":0.05},"zoom":{"current":-70.0,"max":6,"min":0,"step":0.05}})",
          R"(image_pipe/sharpen_info={"ratio":{"current":0.6000000238418579,"max":10,"min":0,"step":0.01}})",
          R"(image_pipe/color_grading_info={"curve_gain":{"current":0,"max":100,"min":0,"step":1},)"
          R"("curve_gamma":{"current":0,"max":30,"min":-30,"step":1},"curve_lift":{"current":0,"max":20,"min":-20,"step":1},)"
          R"("curve_offset":{"current":0,"max":10,"min":-10,"step":1}})"}));
  // Nothing more: settings do not send the records again.
  EXPECT_TRUE(Deliver("image_pipe", "set_blur", Json{{"iteration", 4}}));
  // One event for each of two nodes; the single check below then covers both.
  EXPECT_TRUE(Deliver("image_pipe", "set_cameraman", Json{{"zoom", 2}}));
  EXPECT_EQ(Published(), std::vector<std::string>{});
}

TEST_F(PipelineTest, AFrameBeforeStartPassesTheCameraAndAutoFramingAndStopsAtTheBlurNode) {
  // The open request serves as a probe: it settles when a frame passes the auto-framing filter,
  // which shows how far the frame came.
  auto face = Call(*pipeline, "cameraman.face_analysis");
  PipelineParts::camera(*pipeline)->on_frame(Frame());
  EXPECT_TRUE(face->settled) << "the frame did not reach the auto-framing filter";
  // Nothing is queued at the blur node either, so the frame is dropped there and not kept for a
  // later start.
  EXPECT_EQ(PipelineParts::blur(*pipeline)->waiting(), 0);
  auto client = vcam::CreateClient(mapping_name);
  auto got = client->GetFrame();
  // The client may report that there is nothing by a failed result or by a null value; either is
  // accepted.
  EXPECT_TRUE(!got.ok() || got.value == nullptr) << "a frame reached the frame memory";
}

TEST_F(PipelineTest, WatchdogsRunOnlyWhileCapturingAndOnlyWhereFramesPass) {
  auto& raw = PipelineParts::raw_camera_watchdog(*pipeline);
  auto& out = PipelineParts::pipeline_watchdog(*pipeline);
  // Capture being on only permits the watchdogs to run. Each is started by a frame passing its own
  // point in the chain, which the next checks separate.
  ASSERT_TRUE(Deliver("raw", "raw_capture", true));
  EXPECT_FALSE(raw.started());  // no frame yet: neither runs
  EXPECT_FALSE(out.started());

  PipelineParts::camera(*pipeline)->on_frame(Frame());  // not started: the frame goes no further than the blur node
  EXPECT_TRUE(raw.started());
  EXPECT_FALSE(out.started());

  pipeline->start();
  // Bounds the loop below, so the test ends with the failure message if no frame ever gets
  // through.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!out.started() && std::chrono::steady_clock::now() < give_up) {
    // Frames are fed repeatedly because the nodes after the blur node need not have passed one on
    // by the time on_frame returns.
    PipelineParts::camera(*pipeline)->on_frame(Frame());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(out.started()) << "no frame left the virtual-camera node";

  // Data that is not a boolean: not handled, no exception, and nothing changes.
  for (const Json& data : {Json("false"), Json(0), Json(nullptr)}) {
    // Starts as true, so the check for false below passes only if the handler really returned
    // false.
    bool handled = true;
    const auto event = std::make_shared<const Event::Event>(Event::Event{"ui", "raw", "raw_capture", data});
    // The handler is called directly, without the bus in between, so an exception would reach this
    // check.
    EXPECT_NO_THROW(handled = PipelineParts::on_raw_capture(*pipeline, event));
    EXPECT_FALSE(handled) << data;
  }
  // The text "false", 0 and null are not read as false: capture stays on and the running watchdog
  // is left alone.
  EXPECT_TRUE(PipelineParts::capturing(*pipeline));
  EXPECT_TRUE(raw.started());

  ASSERT_TRUE(Deliver("raw", "raw_capture", false));
  EXPECT_FALSE(raw.started());
  EXPECT_FALSE(out.started());
  // Frames can still arrive after capture has ended, and the frame is also what starts a watchdog,
  // so the capture flag has to be checked on that path.
  for (int i = 0; i < 3; ++i) PipelineParts::camera(*pipeline)->on_frame(Frame());
  EXPECT_FALSE(raw.started()) << "a frame restarted a watchdog while capture is off";
  // Waits until nobody sleeps on the fixture's clock, so the stopped watchdogs have left their
  // waits too.
  ASSERT_TRUE(clock->WaitSleepers(0));
}

TEST_F(PipelineTest, TeardownLogsThePipelineThenTheNodesFromTheCameraDownstream) {
  pipeline->start();
  Published();
  // Clears what was logged up to now, so the lines gathered below belong to the teardown alone.
  platform::vandrel::testing::reset();
  pipeline.reset();
  std::vector<std::string> lines;
  for (const auto& line : platform::vandrel::testing::logged()) {
    if (line.message.find("destroyed") != std::string::npos) lines.push_back(line.tag + ": " + line.message);
  }
  // The order is that of the links: each node goes before the one it feeds, so no node is left
  // that could pass a frame to a destroyed one.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "backend: pipeline is destroyed", "pipeline: CameraNode is destroyed",
                       "pipeline: CameramanFilter is destroyed", "pipeline: BlurNode is destroyed",
                       "pipeline: ColorCorrectionNode is destroyed", "pipeline: ColorGradingNode is destroyed",
                       "pipeline: OverlayNode is destroyed", "pipeline: Animation is destroyed",
                       "pipeline: VirtualCameraNode is destroyed"}));
}

// Someone still holds the camera node when the pipeline goes (a frame
// receiver that has it locked, a caller's copy): teardown waits for no holder
// and takes no time-out, and a frame handed in afterwards enters no node and
// calls back into nothing of the gone pipeline.
TEST_F(PipelineTest, TeardownShutsTheCameraNodeWhoeverStillHoldsIt) {
  // Capture is on and the pipeline started, so the teardown below happens in the running state.
  ASSERT_TRUE(Deliver("raw", "raw_capture", true));
  pipeline->start();
  // A second owner: resetting the pipeline can then no longer destroy the node, only shut it.
  std::shared_ptr<CameraNode> held = PipelineParts::camera(*pipeline);
  pipeline.reset();
  for (const auto& line : platform::vandrel::testing::logged()) {
    EXPECT_EQ(line.message.find("still held"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("outlives"), std::string::npos) << line.message;
  }
  held->on_frame(Frame());
  // The node's own counter is still 0, so the late frame was turned away at the entrance and not
  // merely dropped further down the chain.
  EXPECT_EQ(held->same_size_frames(), 0u) << "a frame entered the camera node after teardown";
  // Gives up the last reference, so the node's destructor runs here and writes the line that the
  // next check looks for.
  held.reset();
  EXPECT_TRUE(Logged("pipeline", "CameraNode is destroyed"));
}

}  // namespace
}  // namespace backend::testing
