/*
 * Pins down the JSON form of the record types: which keys they read and write, how numbers are
 * narrowed, and the exact text of errors. The tests go through sj::parse, which either returns a
 * new value or fills an existing object, and through sj::dump. Many expectations are literal
 * strings, so a change in message wording, key order or number format fails here. Tables of cases
 * run in loops, with SCOPED_TRACE naming the input that failed.
 */
#include "bus/schema_records.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using schema::ColorCorrectionTuner;
namespace sj = schema::json;

using Colour = math::Color<unsigned char>;
using Point = math::Point2<double>;

// Parses a new T and keeps only the error text, which is empty when the parse succeeds. The copy
// into a string is needed because message() is a view into a status that dies with the temporary
// result.
template <typename T>
std::string parse_error(const json& in) {
  return std::string(sj::parse<T>(in).status().message());
}

TEST(RunModes, NamesAndValuesBothWays) {
  // The position in this list is the expected numeric value, so "green" must be 3 and "skin_tone"
  // 6. Reordering the enumerators breaks the test even if the names still match.
  const std::vector<std::string> names = {"all",    "all_no_reset", "white_balance", "green",
                                          "warmth", "exposure",     "skin_tone"};
  const auto table = schema::color_correction_tuner_names();
  // Must be an ASSERT, since the loop indexes the table by positions taken from names.
  ASSERT_EQ(table.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(table[i].name, names[i]);
    EXPECT_EQ(static_cast<int>(table[i].value), static_cast<int>(i));
    auto parsed = sj::parse<ColorCorrectionTuner>(json(names[i]));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(static_cast<int>(*parsed), static_cast<int>(i));
    EXPECT_EQ(*sj::dump(static_cast<ColorCorrectionTuner>(i)), json(names[i]));
  }

  struct Case {
    json in;
    const char* message;
  };
  // Names match exactly, by case and by underscore. The number 2 is refused although it is the
  // value of white_balance: only the name is accepted as input.
  const Case refused[] = {
      {"Skin_tone", "unknown value for key 'Skin_tone'!"},
      {"skin-tone", "unknown value for key 'skin-tone'!"},
      {2, "json must be a string!"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.in.dump());
    auto parsed = sj::parse<ColorCorrectionTuner>(c.in);
    EXPECT_EQ(parsed.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(parsed.status().message(), c.message);
  }
  // No entry in the table has the value 99, so dump must return an error instead of falling back
  // to the number.
  auto dumped = sj::dump(static_cast<ColorCorrectionTuner>(99));
  EXPECT_EQ(dumped.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(dumped.status().message(), "unknown key for current value!");
}

TEST(ColourRecords, ChannelsKeepTheLowByteOfTheTruncatedNumber) {
  struct Case {
    const char* in;
    Colour want;
  };
  // The fraction is cut toward zero first and the low eight bits are kept after that. So 256 gives
  // 0, -1 gives 255, 511 (0x1FF) gives 255, and -0.5 is already 0 before any wrapping.
  const Case cases[] = {
      {R"({"r":12.7,"g":0,"b":255})", {12, 0, 255}},
      {R"({"r":256,"g":-1,"b":3})", {0, 255, 3}},
      {R"({"r":143.9,"g":-0.5,"b":511})", {143, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto parsed = sj::parse<Colour>(json::parse(c.in));
    ASSERT_TRUE(parsed.ok()) << parsed.status();
    EXPECT_EQ(parsed->r, c.want.r);
    EXPECT_EQ(parsed->g, c.want.g);
    EXPECT_EQ(parsed->b, c.want.b);
  }
  EXPECT_EQ(parse_error<Colour>(json::parse(R"({"r":"12","g":0,"b":0})")),
            R"(failed to parse key 'r': json is not a number! "12")");
  EXPECT_EQ(parse_error<Colour>(json::parse(R"({"r":1,"g":2,"b":3,"a":4})")), "invalid key 'a' in json!");
  EXPECT_EQ(parse_error<Colour>(json::parse("[1,2,3]")), "json is not an object! [1,2,3]");
  // The text has b before g before r because nlohmann's default object type keeps its keys sorted.
  EXPECT_EQ(sj::dump(Colour{})->dump(), R"({"b":0,"g":0,"r":0})");
}

TEST(GeometryRecords, PointsParseInPlaceDumpAsDoublesAndDoArithmetic) {
  // Starting from nonzero values shows that an in-place parse touches only the keys it is given: x
  // is replaced and y keeps 6.
  Point p{5, 6};
  ASSERT_TRUE(sj::parse(p, json::parse(R"({"x":1})")).ok());
  EXPECT_EQ(p.x, 1.0);
  EXPECT_EQ(p.y, 6.0);
  EXPECT_EQ(sj::dump(Point{0.25, 1})->dump(), R"({"x":0.25,"y":1.0})");

  const Point sum = Point{1.5, 2} + Point{0.5, -2};
  EXPECT_EQ(sum.x, 2.0);
  EXPECT_EQ(sum.y, 0.0);
  const Point third = Point{3, 4.5} / 3;
  EXPECT_EQ(third.x, 1.0);
  EXPECT_EQ(third.y, 1.5);

  // The corners are listed round the outline (tl, tr, br, bl), not row by row. The coordinates
  // differ, so a swapped pair would show in the dump.
  math::RectPlane2<double> plane{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  json dumped = *sj::dump(plane);
  EXPECT_EQ(dumped, json::parse(R"({"tl":{"x":0.0,"y":0.0},"tr":{"x":1.0,"y":0.0},
      "br":{"x":1.0,"y":1.0},"bl":{"x":0.0,"y":1.0}})"));
  // Each level of nesting puts its own key in front of the inner message, so the path reads from
  // the outside in.
  EXPECT_EQ(parse_error<math::RectPlane2<double>>(json::parse(R"({"tl":{"x":true}})")),
            "failed to parse key 'tl': failed to parse key 'x': json is not a number! true");
}

TEST(CardRecords, ColoursDumpAllSeventeenAndMissingOnesReadAsZero) {
  const std::vector<std::string> names = {"coral_tree", "cameo",     "japonica",      "picton_blue", "gigas",
                                          "chateau_green", "cranberry", "victoria",   "danube",      "aqua_forest",
                                          "hibiscus",   "confetti",  "slate_gray",    "heather",     "periwinkle_gray",
                                          "mako",       "tuna"};
  schema::ColorCorrectionCard::Colors colours;
  colours.tuna = {1, 2, 3};
  json dumped = *sj::dump(colours);
  std::vector<std::string> keys;
  for (const auto& [key, value] : dumped.items()) {
    keys.push_back(key);
    EXPECT_EQ(value.size(), 3u) << key;
  }
  // Iterating a json object yields its keys in sorted order, so the expected names are sorted too.
  // Comparing the whole lists catches an extra key as well as an absent one.
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keys, sorted);
  EXPECT_EQ(dumped["tuna"], json::parse(R"({"r":1,"g":2,"b":3})"));

  // A "colors" object lacking patches, and a colour lacking channels, leave zeros.
  auto card = sj::parse<schema::ColorCorrectionCard>(
      json::parse(R"({"detected":true,"colors":{"mako":{"g":9}},"plane":{"br":{"x":0.5}}})"));
  ASSERT_TRUE(card.ok()) << card.status();
  ASSERT_TRUE(card->colors.has_value());
  EXPECT_EQ(sj::dump(card->colors->mako)->dump(), R"({"b":0,"g":9,"r":0})");
  EXPECT_EQ(sj::dump(card->colors->coral_tree)->dump(), R"({"b":0,"g":0,"r":0})");
  // The input gives the plane only br.x; tl has no key at all and still reads as zero.
  EXPECT_EQ(card->plane->br.x, 0.5);
  EXPECT_EQ(card->plane->tl.y, 0.0);
}

// Records made without braces (a local, a member of an object built by hand)
// must not carry whatever the memory held before.
template <typename T>
std::vector<unsigned char> bytes_of_default_made() {
  // The buffer is aligned for T and filled with 0xAB beforehand, so a member the constructor
  // leaves unset shows up as nonzero bytes.
  alignas(T) unsigned char storage[sizeof(T)];
  std::memset(storage, 0xAB, sizeof storage);
  // Without parentheses this is default initialisation. Writing T() would first zero a type that
  // has no user-provided constructor, and so hide an unset member.
  T* made = new (storage) T;
  std::vector<unsigned char> bytes(sizeof(T));
  // The whole object is copied, padding included. Padding may keep 0xAB, so use this only with
  // types whose bytes all belong to members.
  std::memcpy(bytes.data(), made, sizeof(T));
  made->~T();
  return bytes;
}

TEST(CardRecords, RecordsMadeWithoutBracesHoldZeros) {
  auto zeros = [](const std::vector<unsigned char>& bytes) {
    for (unsigned char b : bytes)
      if (b != 0) return false;
    return true;
  };
  EXPECT_TRUE(zeros(bytes_of_default_made<Colour>()));
  EXPECT_TRUE(zeros(bytes_of_default_made<Point>()));
  EXPECT_TRUE(zeros(bytes_of_default_made<math::RectPlane2<double>>()));
  EXPECT_TRUE(zeros(bytes_of_default_made<schema::ColorCorrectionCard::Colors>()));
  EXPECT_TRUE(zeros(bytes_of_default_made<schema::AwbGain>()));
  // Checked member by member, because is_auto defaults to true and the all-zero test would fail.
  schema::UvcHasAutoInt control;
  EXPECT_TRUE(control.is_auto);
  EXPECT_EQ(control.value, 0);
}

TEST(UvcRecords, RangesWriteBothDefaultKeysAndReadEither) {
  schema::UvcInfoParameter range;
  range.min = 0;
  range.max = 10;
  range.def = 4;
  range.step = 1;
  range.has_auto = false;
  // One member, def, stands behind both "def" and "default", so its value is written twice.
  EXPECT_EQ(sj::dump(range)->dump(), R"({"def":4,"default":4,"has_auto":false,"max":10,"min":0,"step":1})");

  struct Case {
    const char* in;
    int want;
  };
  // With both keys present 7 wins: "def" sorts before "default", and the later key overwrites the
  // shared member.
  const Case cases[] = {{R"({"def":5})", 5}, {R"({"default":7})", 7}, {R"({"def":5,"default":7})", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto parsed = sj::parse<schema::UvcInfoParameter>(json::parse(c.in));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->def, c.want);
    EXPECT_FALSE(parsed->min.has_value());
  }
}

TEST(UvcRecords, ControlValuesAreAutoOrTruncatedIntegers) {
  auto values = sj::parse<schema::Uvc>(json::parse(R"({"exposure":"auto","brightness":3.9,"whitebalance":4600})"));
  ASSERT_TRUE(values.ok()) << values.status();
  ASSERT_TRUE(values->exposure.has_value());
  EXPECT_TRUE(values->exposure->is_auto);
  EXPECT_EQ(values->brightness, 3);
  EXPECT_FALSE(values->whitebalance->is_auto);
  EXPECT_EQ(values->whitebalance->value, 4600);
  EXPECT_FALSE(values->hue.has_value());
  EXPECT_EQ(sj::dump(*values)->dump(), R"({"brightness":3,"exposure":"auto","whitebalance":4600})");

  struct Case {
    const char* in;
    const char* message;
  };
  // The text for a wrong string depends on the member: whitebalance takes "auto" or a number and
  // complains of an unknown value, while hue takes numbers only.
  const Case refused[] = {
      {R"({"whitebalance":"manual"})", "failed to parse key 'whitebalance': unknown value 'manual' in json!"},
      {R"({"exposure":true})", "failed to parse key 'exposure': json must be a string or a number! true"},
      {R"({"hue":"4"})", R"(failed to parse key 'hue': json is not a number! "4")"},
      {R"({"focus":1})", "invalid key 'focus' in json!"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parse_error<schema::Uvc>(json::parse(c.in)), c.message);
  }

  // Each of the fifteen keys names its own member in both records.
  const char* keys[] = {"exposure",  "whitebalance", "saturation", "hue",       "zoom",
                        "gain",      "powerline",    "backlight",  "brightness", "contrast",
                        "sharpness", "gamma",        "roll",       "pan",        "tilt"};
  json all_values = json::object();
  json all_ranges = json::object();
  // Each key gets a different number. If two keys shared one member, the second write would
  // replace the first and the round trip would not return its input.
  int n = 1;
  for (const char* key : keys) {
    all_values[key] = n;
    // The double braces build the object {"max":n}; single braces would build the array ["max",n].
    all_ranges[key] = {{"max", n}};
    ++n;
  }
  EXPECT_EQ(*sj::dump(*sj::parse<schema::Uvc>(all_values)), all_values);
  EXPECT_EQ(*sj::dump(*sj::parse<schema::UvcInfo>(all_ranges)), all_ranges);
}

TEST(AwbGainRecords, AllThreeGainsAreRequired) {
  auto gains = sj::parse<schema::AwbGain>(json::parse(R"({"r_gain":100.6,"g_gain":128,"b_gain":90})"));
  ASSERT_TRUE(gains.ok());
  EXPECT_EQ(gains->r_gain, 100);
  EXPECT_EQ(gains->g_gain, 128);
  EXPECT_EQ(gains->b_gain, 90);
  EXPECT_EQ(sj::dump(schema::AwbGain{128, 128, 128})->dump(), R"({"b_gain":128,"g_gain":128,"r_gain":128})");

  struct Case {
    const char* in;
    const char* message;
  };
  // With "{}" the message names r_gain, so absent keys are looked for in r, g, b order, not in
  // sorted order, where b_gain would come first.
  const Case refused[] = {
      {R"({"r_gain":"100","g_gain":128,"b_gain":90})", R"(failed to parse key 'r_gain': json is not a number! "100")"},
      {R"({"g_gain":128,"b_gain":90})", "missing key 'r_gain' in json!"},
      {R"({"r_gain":1,"b_gain":90})", "missing key 'g_gain' in json!"},
      {R"({"r_gain":1,"g_gain":2})", "missing key 'b_gain' in json!"},
      {"{}", "missing key 'r_gain' in json!"},
      {"null", "json is not an object! null"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parse_error<schema::AwbGain>(json::parse(c.in)), c.message);
  }
  // A refused record leaves an existing one as it was.
  schema::AwbGain kept{1, 2, 3};
  // The value 7 is valid, yet r_gain stays 1 because b_gain is absent. Nothing may be stored in
  // the caller's object until the required keys are known to be there.
  EXPECT_FALSE(sj::parse(kept, json::parse(R"({"r_gain":7,"g_gain":8})")).ok());
  EXPECT_EQ(kept.r_gain, 1);
}

}  // namespace
