/*
 * Publishes preview states through the exported calls and reads back the log lines the relay
 * writes for them, then checks that virtual camera use set through the test API is polled as
 * events in call order.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/vandrel/poll_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using platform::vandrel::testing::poll_event_text;

TEST(PreviewRelay, PreviewStateIsLoggedAndVcamUseSent) {
  namespace t = platform::vandrel::testing;
  t::reset();
  vandrel_publish("qt_app", "app", "preview_active", "true");
  vandrel_publish("qt_app", "app", "preview_other", "true");
  vandrel_publish("qt_app", "app", "preview_active", "false");
  std::vector<std::string> lines;
  // Keeps the lines tagged "vandrel", with the level in front, so an info line reads "0
  // app.preview_active true".
  for (const auto& line : t::logged())
    if (line.tag == "vandrel") lines.push_back(std::to_string(line.level) + " " + line.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"0 app.preview_active true", "0 app.preview_active false"}));
  t::send_vcam_used(true);
  t::send_vcam_used(false);
  EXPECT_EQ(poll_event_text(), "image_pipe|vcam_used|true");
  EXPECT_EQ(poll_event_text(), "image_pipe|vcam_used|false");
  EXPECT_EQ(poll_event_text(), "");
}

}  // namespace
