/*
 * Turns printed colour codes into the reference sets the card tuners compare a measured card with.
 * make_card runs each text through parseHexColor and fills the members by position. The sets are
 * built once at static initialisation, and reference_colors then hands out references to them by
 * card_id without copying.
 */
#include "ai/colorcorrection/card_colors.h"

#include <cstdint>
#include <sstream>
#include <unordered_map>

namespace ai::colorcorrection {

math::Color<unsigned char> parseHexColor(std::string_view text) {
  if (text.size() <= 5) return {};
  // Counting from the end lets the same code read texts with and without a leading "#".
  const std::string tail(text.substr(text.size() - 6));
  // A partly read number would give a colour nobody printed.
  for (char c : tail) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  }
  std::istringstream in(tail);
  uint32_t v = 0;
  in >> std::hex >> v;
  // For "#F5B18E" v is 0xF5B18E, which splits into red 245, green 177 and blue 142.
  return {static_cast<unsigned char>((v >> 16) & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF),
          static_cast<unsigned char>(v & 0xFF)};
}

namespace {

// Texts in member order; an empty text is black.
CardColors make_card(const char* const (&texts)[17]) {
  CardColors card;
  auto& c = card.colors;
  // This order must match the order of the texts in each table row; swapping two entries would
  // silently exchange two patches.
  math::Color<unsigned char>* members[17] = {
      &c.coral_tree, &c.cameo,    &c.japonica,   &c.picton_blue, &c.gigas,      &c.chateau_green,
      &c.cranberry,  &c.victoria, &c.danube,     &c.aqua_forest, &c.hibiscus,   &c.confetti,
      &c.slate_gray, &c.heather,  &c.periwinkle_gray, &c.mako,   &c.tuna};
  for (int i = 0; i < 17; ++i) *members[i] = parseHexColor(texts[i]);
  return card;
}

const CardColors default_card_colors = make_card(
    {"A7755C", "#F5B18E", "#da7953", "#3bbcf2", "#433ca9", "#369e5e", "#d85888", "#60418b",
     "#5595cf", "#59996b", "#cc396b", "#e8ce60", "#778397", "#b2c1cb", "#dce2f0", "#414651",
     "#353641"});

const std::unordered_map<std::string, CardColors> card_color_table = {
    {"TC01", make_card({"8E5E56", "#D08C78", "", "", "", "", "", "", "", "", "#A73840", "#D8AE00",
                        "#6B6D6F", "#A5ACB3", "#D6D9D9", "", ""})},
    {"TC02", make_card({"895B4E", "#CA8C6E", "", "", "", "", "", "", "", "", "#923447", "#D9AA2F",
                        "#6A6864", "#A3A198", "#DBDAD5", "", ""})},
};

}  // namespace

const CardColors& reference_colors(const CardColors& measured) {
  const auto it = card_color_table.find(measured.card_id);
  return it == card_color_table.end() ? default_card_colors : it->second;
}

}  // namespace ai::colorcorrection
