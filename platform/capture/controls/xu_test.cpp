/*
 * Exercises extension unit access from the bottom up: GUID text parsing, the walk over USB
 * descriptors, and the two transports that carry a query. The simulated chip supplies the
 * descriptors and expected GUIDs for the parsing tests and answers the queries of the synthetic
 * transport. The V4L2 transport runs against a recorded fake ioctl instead, so no camera or kernel
 * driver is needed.
 */
#include "platform/capture/controls/xu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/uvcvideo.h>

#include "platform/capture/controls/synthetic_xu.h"
#include "platform/capture/controls/v4l2.h"
#include "platform/chipsim/chip.h"

namespace platform::capture::controls {
namespace {

TEST(GuidTest, TextIsStoredInDescriptorByteOrder) {
  auto guid = ParseGuid("{28F03370-6311-4A2E-BA2C-6890EB334016}");
  ASSERT_TRUE(guid.has_value());
  EXPECT_EQ(*guid, chipsim::ChipUnitGuid());
  EXPECT_EQ(ParseGuid("DDDF7394-973E-4727-BED9-04ED6426DC67"), chipsim::AuxUnitGuid());
  // The last group has ten hex digits instead of twelve; the next case has the right length but
  // ends in two characters that are not hex.
  EXPECT_FALSE(ParseGuid("{28F03370-6311-4A2E-BA2C-6890EB3340}").has_value());
  EXPECT_FALSE(ParseGuid("{28F03370-6311-4A2E-BA2C-6890EB3340ZZ}").has_value());
}

TEST(ExtensionUnitsTest, FoundInTheVideoControlDescriptors) {
  chipsim::ChipConfig config;
  config.chip_unit_id = 5;
  config.aux_unit_id = 7;
  auto descriptors = chipsim::Chip(config).Descriptors();
  auto units = ParseExtensionUnits(descriptors);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].unit_id, 5);
  EXPECT_EQ(units[0].guid, chipsim::ChipUnitGuid());
  EXPECT_EQ(units[1].unit_id, 7);

  // A length running past the end stops the walk; what came before stays.
  auto cut = descriptors;
  cut.resize(cut.size() - 3);
  EXPECT_EQ(ParseExtensionUnits(cut).size(), 1u);
  // Units of an interface that is not VideoControl do not count.
  auto other = descriptors;
  other[5] = 0x01;  // audio class
  EXPECT_TRUE(ParseExtensionUnits(other).empty());
  // A walk that steps by the length byte would stay on this entry for good, so a zero length has
  // to end it.
  std::vector<uint8_t> zero_length = {0, 0x24, 0x06};
  EXPECT_TRUE(ParseExtensionUnits(zero_length).empty());
}

TEST(V4l2XuTest, RequestsBecomeUvcControlQueries) {
  std::vector<uvc_xu_control_query> seen;
  std::vector<uint8_t> sent;
  // Stands in for the kernel and returns the error number itself, which Query is expected to hand
  // back unchanged.
  Ioctl canned = [&](unsigned long request, void* arg) -> int {
    if (request != UVCIOC_CTRL_QUERY) return ENOTTY;
    auto* q = static_cast<uvc_xu_control_query*>(arg);
    seen.push_back(*q);
    // The payload is copied before the reply is written, because both use the caller's buffer.
    sent.assign(q->data, q->data + q->size);
    if (q->query == 0x81) q->data[2] = 0x42;
    return q->unit == 4 ? 0 : ENOENT;
  };
  V4l2Xu xu(canned, chipsim::Chip().Descriptors());
  ASSERT_EQ(xu.Units().size(), 2u);
  uint8_t data[4] = {0xDA, 0x16, 0x00, 0xFF};
  EXPECT_EQ(xu.Query(4, 1, XuQuery::kSetCur, data, 4), 0);
  EXPECT_THAT(sent, ::testing::ElementsAre(0xDA, 0x16, 0x00, 0xFF));
  EXPECT_EQ(xu.Query(4, 1, XuQuery::kGetCur, data, 4), 0);
  EXPECT_EQ(data[2], 0x42);
  EXPECT_EQ(xu.Query(9, 1, XuQuery::kGetCur, data, 4), ENOENT);
  // The query to unit 9 failed but was still recorded, so the error came from the ioctl.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].selector, 1);
  EXPECT_EQ(seen[0].query, 0x01);
  EXPECT_EQ(seen[1].query, 0x81);
  EXPECT_EQ(seen[1].size, 4);
}

TEST(SyntheticXuTest, TheSimulatedChipAnswersByUnitId) {
  auto chip = std::make_shared<chipsim::Chip>();
  SyntheticXu xu(chip);
  uint8_t length[2] = {};
  ASSERT_EQ(xu.Query(4, 3, XuQuery::kGetLen, length, 2), 0);
  EXPECT_EQ(length[0], 11);
  // Control 3 is 11 bytes long, as read above, so a 5-byte request must be refused.
  uint8_t wrong[5] = {};
  EXPECT_NE(xu.Query(4, 3, XuQuery::kGetCur, wrong, 5), 0);  // sizes are exact
  EXPECT_NE(xu.Query(2, 1, XuQuery::kGetCur, wrong, 4), 0);   // not an extension unit
}

}  // namespace
}  // namespace platform::capture::controls
