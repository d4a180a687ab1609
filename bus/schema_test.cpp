/*
 * Exercises the generic JSON binding, mainly on two local records, so its rules can be tested
 * apart from the real record types. A SchemaOf specialisation ties keys to members, after which
 * schema::json::parse and dump accept the type. The tests cover number narrowing, error text with
 * its key path, what an object holds after a failed parse, and which members a dump leaves out.
 * The last tests turn to the colour correction and UVC types and to strings that are not UTF-8.
 */
#include "bus/schema.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bus/schema_records.h"

namespace {

using nlohmann::json;
using schema::ColorCorrectionTuner;

// The only member is optional, so a default Inner dumps as {}. The tests of omitted members rely
// on that.
struct Inner {
  std::optional<int> n;
};

// Mixes plain and optional members. The plain numbers have no empty state, so even a fresh Record
// dumps i, u and d.
struct Record {
  std::optional<bool> flag;
  int i = 0;
  unsigned char u = 0;
  double d = 0;
  std::optional<Inner> inner;
  std::vector<int> list;
  std::optional<ColorCorrectionTuner> tuner;
  std::vector<math::Color<unsigned char>> colors;
};

}  // namespace

namespace schema::json {
// Specialisations have to be declared in a namespace enclosing the primary template, hence the
// break in the unnamed namespace. They must also come before the first parse or dump that would
// instantiate SchemaOf for the type.
template <>
class SchemaOf<Inner> final : public ObjectSchema {
 public:
  explicit SchemaOf(Inner& t) { add_field("n", t.n); }
};
template <>
class SchemaOf<Record> final : public ObjectSchema {
 public:
  // Fields are bound to the members of t itself, so t must outlive the schema object.
  explicit SchemaOf(Record& t) {
    add_field("flag", t.flag);
    add_field("i", t.i);
    add_field("u", t.u);
    add_field("d", t.d);
    add_field("inner", t.inner);
    add_field("list", t.list);
    add_field("tuner", t.tuner);
    add_field("colors", t.colors);
    add_field("i", t.u);  // a second registration of a key is ignored
  }
};
}  // namespace schema::json

namespace {

TEST(SchemaScalars, NumberConversionsCutAndSaturate) {
  struct Case {
    json in;
    int as_int;
    unsigned char as_uchar;
  };
  // Integers keep their low bits: 300 is 256 + 44, so the byte is 44, and 4294967297 is 2^32 + 1,
  // which leaves 1. Floats are cut to an integer first, so 256.5 gives 0 as a byte, not 255, and
  // -3.99 gives -3 and then 253. The byte for 1e300 is 255, the low byte of the largest int; the
  // smallest int ends in a zero byte.
  const Case cases[] = {
      {300, 300, 44},
      {-1, -1, 255},
      {2.9, 2, 2},
      {256.5, 256, 0},
      {3.99, 3, 3},
      {-3.99, -3, 253},
      {4294967297LL, 1, 1},
      {json(18446744073709551615ULL), -1, 255},
      // Out-of-range and NaN floats saturate instead of being undefined.
      {1e300, std::numeric_limits<int>::max(), 255},
      {-1e300, std::numeric_limits<int>::min(), 0},
      {json(std::nan("")), 0, 0},
  };
  for (const Case& c : cases) {
    // For the NaN case the trace reads null, because JSON has no NaN and dump writes null in its
    // place. The value parsed is still a number.
    SCOPED_TRACE(c.in.dump());
    auto i = schema::json::parse<int>(c.in);
    ASSERT_TRUE(i.ok()) << i.status();
    EXPECT_EQ(*i, c.as_int);
    auto u = schema::json::parse<unsigned char>(c.in);
    ASSERT_TRUE(u.ok()) << u.status();
    EXPECT_EQ(*u, c.as_uchar);
  }
  EXPECT_EQ(*schema::json::parse<double>(json(7)), 7.0);
  EXPECT_EQ(*schema::json::parse<double>(json(0.25)), 0.25);
  EXPECT_EQ(*schema::json::parse<bool>(json(true)), true);
}

TEST(SchemaScalars, DumpKinds) {
  // The stored kind is asked for because json compares numbers across kinds: json(5) equals
  // json(5.0), so an equality check would miss a wrong kind.
  EXPECT_TRUE(schema::json::dump(-5)->is_number_integer());
  EXPECT_TRUE(schema::json::dump(static_cast<unsigned char>(5))->is_number_unsigned());
  EXPECT_TRUE(schema::json::dump(5.0)->is_number_float());
  EXPECT_EQ(*schema::json::dump(false), json(false));
}

TEST(SchemaRecord, ParseFailuresCarryThePathAndMessage) {
  struct Case {
    const char* in;
    const char* message;
  };
  // An error in a list names the list's key but not the index of the element. An optional reports
  // the same text as the type it holds, and null is accepted for it, which is why the third case
  // fails at "i" and not at "flag".
  const Case cases[] = {
      {R"([1])", "json is not an object! [1]"},
      {R"({"zzz":1,"i":2})", "invalid key 'zzz' in json!"},
      {R"({"flag":null,"i":"x"})", "failed to parse key 'i': json is not a number! \"x\""},
      {R"({"i":true})", "failed to parse key 'i': json is not a number! true"},
      {R"({"d":true})", "failed to parse key 'd': json is not a number! true"},
      {R"({"flag":1})", "failed to parse key 'flag': json is not a boolean! 1"},
      {R"({"list":{"a":1}})", "failed to parse key 'list': json is not a list! {\"a\":1}"},
      {R"({"list":[1,"x"]})", "failed to parse key 'list': json is not a number! \"x\""},
      {R"({"tuner":3})", "failed to parse key 'tuner': json must be a string!"},
      {R"({"tuner":"blue"})", "failed to parse key 'tuner': unknown value for key 'blue'!"},
      {R"({"inner":{"n":"é"}})", "failed to parse key 'inner': failed to parse key 'n': json is not a number! \"é\""},
      {R"({"inner":{"m":1}})", "failed to parse key 'inner': invalid key 'm' in json!"},
      {R"({"colors":[{"r":1,"q":2}]})", "failed to parse key 'colors': invalid key 'q' in json!"},
      // Two bad entries: the key that sorts first is reported.
      {R"({"u":"b","d":"a"})", "failed to parse key 'd': json is not a number! \"a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Record r;
    absl::Status status = schema::json::parse(r, json::parse(c.in));
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(status.message(), c.message);
  }
  // A null for a plain bool is a type error too.
  auto b = schema::json::parse<bool>(json(nullptr));
  EXPECT_EQ(b.status().message(), "json is not a boolean! null");
}

TEST(SchemaRecord, FailedParseKeepsWhatWasWritten) {
  Record r;
  // "d" sorts before the bad key "e" and is written; "i" and "u" after it are not.
  auto status = schema::json::parse(r, json::parse(R"({"d":1.5,"e":0,"i":4,"u":1})"));
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(r.d, 1.5);
  EXPECT_EQ(r.i, 0);
  EXPECT_EQ(r.u, 0);

  Record l;
  EXPECT_FALSE(schema::json::parse(l, json::parse(R"({"list":[1,"s"]})")).ok());
  // The element that fails already has its place in the list, so the size is 2 although only
  // list[0] was read.
  ASSERT_EQ(l.list.size(), 2u);
  EXPECT_EQ(l.list[0], 1);

  // The new-value form hands back nothing on failure.
  EXPECT_FALSE(schema::json::parse<Record>(json::parse(R"({"i":1,"x":0})")).ok());
}

TEST(SchemaRecord, OptionalsAndMissingKeys) {
  Record r;
  r.flag = true;
  r.inner = Inner{5};
  r.tuner = ColorCorrectionTuner::green;
  r.i = 3;
  ASSERT_TRUE(schema::json::parse(r, json::object()).ok());
  EXPECT_EQ(r.flag, true);
  EXPECT_EQ(r.i, 3);

  // All three forms clear an optional whatever it holds: "[]" is no type error for flag, and "{}"
  // empties inner instead of making a default Inner. Each round copies r so that the optionals
  // start out set.
  for (const char* empty : {"null", "[]", "{}"}) {
    SCOPED_TRACE(empty);
    Record e = r;
    std::string in = std::string(R"({"flag":)") + empty + R"(,"inner":)" + empty + R"(,"tuner":)" + empty + "}";
    ASSERT_TRUE(schema::json::parse(e, json::parse(in)).ok());
    EXPECT_FALSE(e.flag.has_value());
    EXPECT_FALSE(e.inner.has_value());
    EXPECT_FALSE(e.tuner.has_value());
  }

  // A failing optional keeps its old value.
  Record f = r;
  EXPECT_FALSE(schema::json::parse(f, json::parse(R"({"inner":{"n":true}})")).ok());
  EXPECT_EQ(f.inner->n, 5);
}

TEST(SchemaRecord, DumpLeavesOutEmptyMembers) {
  Record r;
  // Empty lists are left out just like unset optionals. The comparison is between json values, so
  // the order of keys in the literal does not matter.
  EXPECT_EQ(*schema::json::dump(r), json::parse(R"({"i":0,"u":0,"d":0.0})"));

  // An optional holding false is not empty, so the key must still be written.
  r.flag = false;
  r.inner = Inner{};  // dumps as {} and is left out
  r.list = {1, 2};
  r.tuner = ColorCorrectionTuner::skin_tone;
  r.colors = {{}, {1, 2, 3}};
  json out = *schema::json::dump(r);
  EXPECT_EQ(out, json::parse(R"({"flag":false,"i":0,"u":0,"d":0.0,"list":[1,2],"tuner":"skin_tone",
      "colors":[{"r":0,"g":0,"b":0},{"r":1,"g":2,"b":3}]})"));
  EXPECT_EQ(out.dump().substr(0, 10), R"({"colors":)");  // keys in ascending byte order

  // Only members are dropped when they dump as empty. List elements stay as {}, since dropping
  // them would change the length and the positions.
  std::vector<Inner> empties(2);
  EXPECT_EQ(*schema::json::dump(empties), json::parse("[{},{}]"));

  auto back = schema::json::parse<Record>(out);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->tuner, ColorCorrectionTuner::skin_tone);
  EXPECT_EQ(back->colors.size(), 2u);
  EXPECT_EQ(back->colors[1].b, 3);
  // The round trip is not exact here: inner was set to a default Inner, was left out of the dump,
  // and comes back unset.
  EXPECT_FALSE(back->inner.has_value());

  // One member that cannot be dumped fails the whole record. Unlike a parse error, the message
  // carries no key in front.
  r.tuner = static_cast<ColorCorrectionTuner>(42);
  auto bad = schema::json::dump(r);
  EXPECT_EQ(bad.status().message(), "unknown key for current value!");
}

TEST(SchemaRecord, ColourCorrectionRecordsUseTheirKeys) {
  schema::ColorCorrectionStatus s{true, false, 0.5};
  EXPECT_EQ(*schema::json::dump(s), json::parse(R"({"enabled":true,"started":false,"progress":0.5})"));
  // The nullopt member leaves no key behind, rather than a null.
  schema::ColorCorrectionOptions o{true, std::nullopt, ColorCorrectionTuner::all_no_reset};
  EXPECT_EQ(*schema::json::dump(o), json::parse(R"({"debug":true,"tuner_type":"all_no_reset"})"));
  auto p = schema::json::parse<schema::ColorCorrectionOptions>(json::parse(R"({"card_scan":true,"tuner_type":"warmth"})"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->tuner_type, ColorCorrectionTuner::warmth);
  EXPECT_EQ(p->card_scan, true);
}

TEST(SchemaUvcHasAutoInt, ParseAndDump) {
  struct Case {
    json in;
    bool ok;
    bool is_auto;
    int value;
    const char* message;
  };
  const Case cases[] = {
      {"auto", true, true, 7, ""},  // the integer stays as it was
      {12, true, false, 12, ""},
      {-2.7, true, false, -2, ""},
      {"manual", false, false, 7, "unknown value 'manual' in json!"},
      {json::array({1}), false, false, 7, "json must be a string or a number! [1]"},
      {nullptr, false, false, 7, "json must be a string or a number! null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.dump());
    // Starting from {false, 7} makes untouched members visible: the refused cases must leave both
    // as they were.
    schema::UvcHasAutoInt v{false, 7};
    absl::Status status = schema::json::parse(v, c.in);
    EXPECT_EQ(status.ok(), c.ok);
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(v.is_auto, c.is_auto);
    EXPECT_EQ(v.value, c.value);
  }
  // The integer 3 is not written while is_auto is set, so a dump and parse does not bring it back.
  EXPECT_EQ(*schema::json::dump(schema::UvcHasAutoInt{true, 3}), json("auto"));
  EXPECT_EQ(*schema::json::dump(schema::UvcHasAutoInt{false, -3}), json(-3));
}

TEST(SchemaMessages, InvalidUtf8NeverThrows) {
  // The bytes 0xff and 0xfe never occur in UTF-8, and a plain dump() throws on them. Since the
  // error message quotes the refused value, parse has to cope with that itself.
  json bad = std::string("\xff\xfe");
  absl::Status status;
  EXPECT_NO_THROW(status = schema::json::parse<int>(bad).status());
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
}

}  // namespace
