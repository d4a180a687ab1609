// animation_files DIR: writes the Lottie animations the animation keyboard
// plays over the camera picture, one <name>.json per key. Our own simple
// designs: a coloured shape per key that pops up, rises a little and fades,
// 1.5 s at 30 frames a second on a 512 x 512 canvas.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;  // the player reads some members in the order written ("ty" first)

constexpr int kSize = 512, kFrames = 45;

Json still(const Json& value) { return Json{{"a", 0}, {"k", value}}; }

// Keyframes {frame, value}, eased in and out, the last one held.
Json moving(const std::vector<std::pair<int, Json>>& keys) {
  Json k = Json::array();
  for (size_t i = 0; i < keys.size(); ++i) {
    Json key = {{"t", keys[i].first}, {"s", keys[i].second}};
    if (i + 1 < keys.size()) {
      key["o"] = {{"x", {0.4}}, {"y", {0.0}}};
      key["i"] = {{"x", {0.6}}, {"y", {1.0}}};
    }
    k.push_back(key);
  }
  return Json{{"a", 1}, {"k", k}};
}

Json star(int points, double outer, double inner) {
  return {{"ty", "sr"}, {"sy", 1},           {"d", 1},           {"pt", still(points)},
          {"p", still({0, 0})},   {"r", still(0)},         {"or", still(outer)}, {"ir", still(inner)},
          {"os", still(0)},       {"is", still(0)}};
}

Json ellipse(double w, double h) { return {{"ty", "el"}, {"d", 1}, {"s", still({w, h})}, {"p", still({0, 0})}}; }

Json rounded(double w, double h, double radius) {
  return {{"ty", "rc"}, {"d", 1}, {"s", still({w, h})}, {"p", still({0, 0})}, {"r", still(radius)}};
}

Json heart() {
  const Json path = {{"c", true},
                     {"v", {{0, 110}, {-120, -20}, {0, -60}, {120, -20}}},
                     {"i", {{50, -40}, {0, 60}, {-40, -80}, {0, -80}}},
                     {"o", {{-50, -40}, {0, -80}, {40, -80}, {0, 60}}}};
  return {{"ty", "sh"}, {"d", 1}, {"ks", still(path)}};
}

struct Key {
  const char* name;
  Json shape;
  double r, g, b;
  double turn;  // degrees turned over the animation
};

Json animation(const Key& key) {
  const Json fill = {{"ty", "fl"}, {"c", still({key.r, key.g, key.b, 1})}, {"o", still(100)}, {"r", 1}};
  const Json group_transform = {{"ty", "tr"},          {"p", still({0, 0})}, {"a", still({0, 0})},
                                {"s", still({100, 100})}, {"r", still(0)},      {"o", still(100)},
                                {"sk", still(0)},         {"sa", still(0)}};
  const Json transform = {
      {"o", moving({{0, 100}, {30, 100}, {kFrames, 0}})},
      {"r", moving({{0, 0}, {kFrames, key.turn}})},
      {"p", moving({{0, {kSize / 2, kSize / 2 + 40, 0}}, {kFrames, {kSize / 2, kSize / 2 - 40, 0}}})},
      {"a", still({0, 0, 0})},
      {"s", moving({{0, {0, 0, 100}}, {12, {115, 115, 100}}, {18, {100, 100, 100}}})},
  };
  const Json layer = {{"ddd", 0}, {"ind", 1},      {"ty", 4},  {"nm", key.name}, {"sr", 1},
                      {"ao", 0},  {"ip", 0},       {"op", kFrames}, {"st", 0},   {"bm", 0},
                      {"ks", transform},
                      {"shapes", {{{"ty", "gr"}, {"nm", "shape"}, {"it", {key.shape, fill, group_transform}}}}}};
  return {{"v", "5.5.2"}, {"fr", 30}, {"ip", 0}, {"op", kFrames}, {"w", kSize}, {"h", kSize},
          {"nm", key.name}, {"ddd", 0}, {"assets", Json::array()}, {"layers", {layer}}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::vector<Key> keys = {
      {"clapping_hands", star(8, 150, 90), 1.0, 0.78, 0.2, 45},
      {"thumbs_up", rounded(220, 220, 50), 0.25, 0.55, 1.0, 0},
      {"ok_hand", ellipse(260, 260), 0.3, 0.8, 0.4, 0},
      {"red_heart", heart(), 0.9, 0.1, 0.2, 0},
      {"hundred_points", star(10, 160, 110), 0.95, 0.25, 0.15, 36},
      {"crying_face", ellipse(170, 260), 0.45, 0.75, 1.0, 0},
      {"smiling_face_with_heart_eyes", heart(), 1.0, 0.45, 0.7, 0},
      {"partying_face", star(6, 160, 70), 0.65, 0.3, 0.95, 120},
      {"mask", rounded(280, 170, 60), 0.95, 0.95, 0.95, 0},
  };
  for (const Key& key : keys) {
    const std::string path = std::string(argv[1]) + "/" + key.name + ".json";
    std::ofstream out(path);
    out << animation(key).dump() << '\n';
    if (!out) {
      std::fprintf(stderr, "animation_files: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
