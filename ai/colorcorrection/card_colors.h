// The colours of one colour card (measured, or printed for an identifier) and
// the printed reference colours the card tuners compare against.
#pragma once

#include <string>
#include <string_view>

#include "bus/schema_records.h"

namespace ai::colorcorrection {

struct CardColors {
  schema::ColorCorrectionCard::Colors colors{};
  // The code text for a measured card; empty in every reference entry.
  std::string card_id;
};

// The last six characters as RRGGBB; black for five characters or fewer, and
// for a tail that is not six hexadecimal digits.
math::Color<unsigned char> parseHexColor(std::string_view text);

// The printed colours for the card's identifier, or the default set for an
// identifier the table does not hold. Built before main, read-only after.
const CardColors& reference_colors(const CardColors& measured);

}  // namespace ai::colorcorrection
