/*
 * Runs tables of boundary values through both conversions. One test takes doubles directly, the
 * next takes JSON values built in memory under two rule sets, and the last parses text under the
 * default rules. Together they reach the unsigned, signed and floating branches, which can give
 * different results for the same quantity once it leaves the int32 range.
 */
#include "bus/json_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;
using numbers::Int32Rules;
using numbers::JsonToInt32;
using numbers::TruncateToInt32;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

TEST(TruncateToInt32, CutsTowardZeroAndSaturates) {
  struct Case {
    double value;
    int32_t want;
  } cases[] = {
      {kNaN, 0},
      {-kNaN, 0},
      {kInf, kMax},
      {-kInf, kMin},
      {1e300, kMax},
      {-1e300, kMin},
      {-0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {2147483647.0, kMax},
      {2147483647.9, kMax},
      {2147483648.0, kMax},  // 2^31
      {-2147483648.0, kMin},  // -2^31
      {-2147483648.9, kMin},
      {-2147483649.0, kMin},
      {std::numeric_limits<double>::denorm_min(), 0},
  };
  // 2147483647.9 and -2147483648.9 lie outside int32 but truncate into it, so they reach the cast;
  // 2^31 and -2^31 - 1 sit exactly on the limits where saturation starts.
  for (const Case& c : cases) EXPECT_EQ(TruncateToInt32(c.value), c.want) << c.value;
}

TEST(JsonToInt32, TableOfValuesUnderEachRule) {
  const Int32Rules saturate{};
  // Turns on both rules at once; one value can serve for both, as no row is a wide integer and a
  // boolean together.
  const Int32Rules wrap{.wrap_wide_integers = true, .booleans = true};
  struct Case {
    const char* name;
    Json value;
    std::optional<int32_t> saturated;  // under the default rules
    std::optional<int32_t> wrapped;    // wide integers wrap, booleans count
  } cases[] = {
      {"NaN", Json(kNaN), std::nullopt, std::nullopt},
      {"+inf", Json(kInf), kMax, kMax},
      {"-inf", Json(-kInf), kMin, kMin},
      {"1e300", Json(1e300), kMax, kMax},
      {"-1e300", Json(-1e300), kMin, kMin},
      {"-0.0", Json(-0.0), 0, 0},
      {"2.9", Json(2.9), 2, 2},
      {"-2.9", Json(-2.9), -2, -2},
      {"2^31 as a double", Json(2147483648.0), kMax, kMax},
      {"-2^31 as a double", Json(-2147483648.0), kMin, kMin},
      {"2^31 as an unsigned integer", Json(uint64_t{2147483648u}), kMax, kMin},
      {"2^31 as a signed integer", Json(int64_t{2147483648}), kMax, kMin},
      {"2^31 - 1", Json(int64_t{2147483647}), kMax, kMax},
      {"-2^31", Json(int64_t{-2147483648LL}), kMin, kMin},
      {"-2^31 - 1", Json(int64_t{-2147483649LL}), kMin, kMax},
      {"2^32 + 1", Json(uint64_t{4294967297u}), kMax, 1},
      {"-(2^32 + 1)", Json(int64_t{-4294967297LL}), kMin, -1},
      {"largest unsigned", Json(std::numeric_limits<uint64_t>::max()), kMax, -1},
      {"smallest signed", Json(std::numeric_limits<int64_t>::min()), kMin, 0},
      {"plain integer", Json(42), 42, 42},
      {"negative integer", Json(-7), -7, -7},
      {"true", Json(true), std::nullopt, 1},
      {"false", Json(false), std::nullopt, 0},
      {"numeric string", Json("3"), std::nullopt, std::nullopt},
      {"empty string", Json(""), std::nullopt, std::nullopt},
      {"null", Json(nullptr), std::nullopt, std::nullopt},
      {"array", Json::array({1}), std::nullopt, std::nullopt},
      {"object", Json::object({{"k", 1}}), std::nullopt, std::nullopt},
  };
  // Wrapping keeps the low 32 bits: 2^32 + 1 leaves 1, -2^31 - 1 leaves 0x7fffffff, which is kMax,
  // and the smallest int64 leaves 0. The 2^31 rows differ by kind, since a double saturates even
  // when integers wrap.
  for (const Case& c : cases) {
    EXPECT_EQ(JsonToInt32(c.value, saturate), c.saturated) << c.name;
    EXPECT_EQ(JsonToInt32(c.value, wrap), c.wrapped) << c.name;
  }
}

TEST(JsonToInt32, ParsedTextGivesTheSameAsBuiltValues) {
  // Numbers as they arrive from the other side of the bus: parsed text picks
  // the integer or floating kind by its spelling.
  struct Case {
    const char* text;
    std::optional<int32_t> want;
  } cases[] = {
      {"1e300", kMax}, {"-1e300", kMin}, {"-0.0", 0}, {"2147483648", kMax},
      {"-2147483649", kMin}, {"18446744073709551615", kMax}, {"99.99", 99}, {"\"12\"", std::nullopt},
  };
  // 2147483648 parses as unsigned, -2147483649 as signed, and 1e300, -0.0 and 99.99 as floating
  // point; the quoted 12 remains a string and gives none.
  for (const Case& c : cases) EXPECT_EQ(JsonToInt32(Json::parse(c.text)), c.want) << c.text;
}

}  // namespace
