/*
 * Checks the capture layer's small helpers: the text lookups, the error value, UTF-8 cleaning, the
 * pin searches and the release of media types. The text tests pair inputs with the exact text
 * expected. The pin searches run over hand-made pins that a fake filter hands out in a set order,
 * so it is known which match comes first. No camera, running graph or extra thread is needed.
 */
#include "capture/names.h"

#include <gtest/gtest.h>

#include <sstream>

#include "capture/error.h"
#include "capture/graph_ops.h"
#include "capture/utf8.h"

namespace capture {
namespace {

namespace pc = platform::capture;

TEST(HResultName, NamesEveryListedCodeAndNothingElse) {
  // The last two rows are codes the lookup does not list, one failure and one success, and both
  // must give the fallback text.
  const std::pair<uint32_t, const char*> table[] = {
      {0x00000000, "S_OK"},
      {0x00000001, "S_FALSE"},
      {0x0004022D, "VFW_S_DUPLICATE_NAME"},
      {0x00040237, "VFW_S_STATE_INTERMEDIATE"},
      {0x00040268, "VFW_S_CANT_CUE"},
      {0x0004027E, "VFW_S_NOPREVIEWPIN"},
      {0x80004002, "E_NOINTERFACE"},
      {0x80004003, "E_POINTER"},
      {0x80004005, "E_FAIL"},
      {0x80040110, "CLASS_E_NOAGGREGATION"},
      {0x80040154, "REGDB_E_CLASSNOTREG"},
      {0x80040200, "VFW_E_INVALIDMEDIATYPE"},
      {0x80040209, "VFW_E_NOT_CONNECTED"},
      {0x80040224, "VFW_E_NOT_STOPPED"},
      {0x80040227, "VFW_E_WRONG_STATE"},
      {0x80040231, "VFW_E_CIRCULAR_GRAPH"},
      {0x8004025F, "VFW_E_NOT_IN_GRAPH"},
      {0x80040295, "VFW_E_CERTIFICATION_FAILURE"},
      {0x8007000E, "E_OUTOFMEMORY"},
      {0x80070057, "E_INVALIDARG"},
      {0x80004001, "UNKNOWN"},
      {0x00000002, "UNKNOWN"},
  };
  // The table keeps codes unsigned so that failure values fit. The cast gives them the parameter's
  // type, and std::hex prints a failing row as it is written above.
  for (const auto& [code, name] : table)
    EXPECT_STREQ(HResultName(static_cast<pc::HRESULT>(code)), name) << std::hex << code;
}

TEST(SubtypeName, NamesStandardSubtypesByAllSixteenBytes) {
  // These GUIDs are spelled out in full, independently of the helper that supplies the shared tail
  // in the lookup table, so a wrong byte in that tail would show here.
  const pc::Guid rgb24{0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
  const pc::Guid qtmovie{0xe436eb89, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
  const pc::Guid argb32{0x773c9ac0, 0x3274, 0x11d0, {0xb7, 0x24, 0x00, 0xaa, 0x00, 0x6c, 0x1a, 0x01}};
  pc::Guid mjpg_last_byte_off = pc::MEDIASUBTYPE_MJPG;
  // Flips one bit in the very last byte. A comparison that stopped short of all sixteen bytes
  // would still call this MJPG.
  mjpg_last_byte_off.data4[7] ^= 1;
  const std::pair<pc::Guid, const char*> table[] = {
      {pc::MEDIASUBTYPE_MJPG, "MEDIASUBTYPE_MJPG"},
      {pc::MEDIASUBTYPE_YUY2, "MEDIASUBTYPE_YUY2"},
      {pc::MEDIASUBTYPE_NV12, "MEDIASUBTYPE_NV12"},
      {pc::FourccGuid(pc::Fourcc('H', '2', '6', '4')), "MEDIASUBTYPE_H264"},
      {pc::FourccGuid(pc::Fourcc('r', 'p', 'z', 'a')), "MEDIASUBTYPE_QTRpza"},
      {rgb24, "MEDIASUBTYPE_RGB24"},
      {qtmovie, "MEDIASUBTYPE_QTMovie"},
      {argb32, "MEDIASUBTYPE_ARGB32"},
      {mjpg_last_byte_off, "UNKNOWN"},
      {pc::MEDIATYPE_Video, "UNKNOWN"},
  };
  for (const auto& [guid, name] : table) EXPECT_STREQ(SubtypeName(guid), name);
  // The text is static, so its address can key a group of media types.
  EXPECT_EQ(SubtypeName(pc::MEDIASUBTYPE_MJPG), SubtypeName(pc::MEDIASUBTYPE_MJPG));
}

TEST(Error, TextsAndStreaming) {
  // An error without content still has printable text, so logging it needs no check first. The
  // length of 8 counts "no error" without the terminating NUL.
  const Error empty;
  EXPECT_FALSE(empty.has_error());
  EXPECT_STREQ(empty.text(), "no error");
  EXPECT_EQ(empty.length(), 8u);

  const Error formatted = Error::Format("failed to create a sample grabber: {}", HResultName(pc::E_FAIL));
  EXPECT_TRUE(formatted.has_error());
  EXPECT_STREQ(formatted.text(), "failed to create a sample grabber: E_FAIL");

  // The array has no NUL at its end, so the length argument is all that stops the copy: 3 of the 4
  // bytes are taken.
  const char bytes[] = {'a', 'b', 'c', 'd'};
  const Error partial(bytes, 3);
  EXPECT_STREQ(partial.text(), "abc");  // a NUL-terminated copy of just those bytes
  EXPECT_EQ(partial.length(), 3u);

  std::ostringstream out;
  // Streaming puts "error: " in front, which text() does not, and does so for an empty error as
  // well.
  out << empty << "|" << formatted;
  EXPECT_EQ(out.str(), "error: no error|error: failed to create a sample grabber: E_FAIL");
}

TEST(CleanUtf8, KeepsValidTextAndReplacesEveryBadByte) {
  // Bad bytes are replaced one for one by U+FFFD (ef bf bd), not one per broken sequence: the cut
  // e2 82 gives two replacements, the surrogate's three bytes give three. The last row passes its
  // length explicitly so that the embedded NUL is part of the text and must survive.
  const std::pair<std::string, std::string> table[] = {
      {"Tessik Camera - Raw", "Tessik Camera - Raw"},
      {"Kamera \xc3\xbc \xe2\x80\x93 \xf0\x9f\x93\xb7", "Kamera \xc3\xbc \xe2\x80\x93 \xf0\x9f\x93\xb7"},
      {"Cam\xe9ra", "Cam\xef\xbf\xbdra"},                    // Latin-1 é
      {"end\xe2\x82", "end\xef\xbf\xbd\xef\xbf\xbd"},        // cut sequence
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},              // overlong '/'
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(CleanUtf8(in), out);
}

// A filter whose pins the test lays out.
class FakePin : public pc::Pin {
 public:
  // The category and the result of asking for it are set separately, so a pin can hold the right
  // category and still fail the query.
  FakePin(std::string name, pc::PinDirection dir, pc::HRESULT category_hr, pc::Guid category, pc::Guid major)
      : name_(std::move(name)), dir_(dir), category_hr_(category_hr), category_(category), major_(major) {}
  pc::HRESULT QueryDirection(pc::PinDirection* d) override {
    *d = dir_;
    return pc::S_OK;
  }
  pc::HRESULT QueryName(std::string* n) override {
    *n = name_;
    return pc::S_OK;
  }
  // Without a stream config there are no capabilities to search, so FindPin has to judge these
  // pins by their first media type.
  std::shared_ptr<pc::StreamConfig> stream_config() override { return nullptr; }
  pc::HRESULT EnumMediaTypes(std::vector<pc::MediaType>* types) override {
    pc::MediaType mt;
    mt.majortype = major_;
    *types = {mt};
    return pc::S_OK;
  }
  // The category is written even when the result is a failure. A search that ignored the result
  // would accept the "broken" pin below.
  pc::HRESULT QueryCategory(pc::Guid* c) override {
    *c = category_;
    return category_hr_;
  }
  pc::Filter* filter() override { return nullptr; }

 private:
  std::string name_;
  pc::PinDirection dir_;
  pc::HRESULT category_hr_;
  pc::Guid category_, major_;
};

class FakeFilter : public pc::Filter {
 public:
  // Handed out in this order, which decides what "first pin" means in the searches.
  std::vector<std::shared_ptr<pc::Pin>> pins;
  pc::HRESULT EnumPins(std::vector<std::shared_ptr<pc::Pin>>* out) override {
    *out = pins;
    return pc::S_OK;
  }
};

TEST(FindPin, MatchesMajorTypeDirectionAndCategory) {
  using D = pc::PinDirection;
  auto filter = std::make_shared<FakeFilter>();
  auto audio = std::make_shared<FakePin>("audio", D::kOutput, pc::S_OK, pc::PIN_CATEGORY_CAPTURE, pc::Guid{1});
  auto input = std::make_shared<FakePin>("in", D::kInput, pc::S_OK, pc::PIN_CATEGORY_CAPTURE, pc::MEDIATYPE_Video);
  auto preview = std::make_shared<FakePin>("preview", D::kOutput, pc::S_OK, pc::PIN_CATEGORY_PREVIEW, pc::MEDIATYPE_Video);
  auto broken = std::make_shared<FakePin>("broken", D::kOutput, pc::E_FAIL, pc::PIN_CATEGORY_CAPTURE, pc::MEDIATYPE_Video);
  auto no_property_set =
      std::make_shared<FakePin>("capture", D::kOutput, pc::E_NOINTERFACE, pc::Guid{}, pc::MEDIATYPE_Video);
  // The first four pins each miss the search on one point: major type, direction, category, and a
  // category query failing with E_FAIL. Only E_NOINTERFACE counts as having no category to read,
  // so the last pin matches although its category GUID is empty.
  filter->pins = {audio, input, preview, broken, no_property_set};

  std::shared_ptr<pc::Pin> found;
  ASSERT_TRUE(FindPin(filter, pc::MEDIATYPE_Video, pc::PIN_CATEGORY_CAPTURE, D::kOutput, &found));
  EXPECT_EQ(found, no_property_set);
  EXPECT_FALSE(FindPin(nullptr, pc::MEDIATYPE_Video, pc::PIN_CATEGORY_CAPTURE, D::kOutput, &found));

  // A null name leaves direction as the only condition.
  ASSERT_TRUE(FindPinByDirection(filter, D::kInput, nullptr, &found));
  EXPECT_EQ(found, input);
  // The audio pin is the first output pin, so the name has to carry the search past it.
  ASSERT_TRUE(FindPinByDirection(filter, D::kOutput, "preview", &found));
  EXPECT_EQ(found, preview);
  // Name and direction must hold for the same pin: an input pin and a pin called "preview" both
  // exist, but they are not one.
  EXPECT_FALSE(FindPinByDirection(filter, D::kInput, "preview", &found));
}

TEST(DeleteMediaType, IgnoresNullAndReleasesTheFormatBlock) {
  DeleteMediaType(nullptr);
  auto block = std::make_shared<const std::vector<uint8_t>>(88);
  auto* mt = new pc::MediaType;
  mt->format = block;
  // One reference is the test's, the other the record's. The count falling back to 1 shows that
  // deleting the record let go of its format block.
  EXPECT_EQ(block.use_count(), 2);
  DeleteMediaType(mt);
  EXPECT_EQ(block.use_count(), 1);
}

}  // namespace
}  // namespace capture
