// Checks the animation keyboard's animations as the program's folder holds
// them: the player loads each at the size, rate and length the keyboard's
// animations have always had; each is
// a drawing of many parts and colours that pops up, moves and fades out; and
// no two keys look alike.
//
// TESSIK_ANIMATION_DIR, as the program reads it, points the test at another
// folder; TESSIK_ANIMATION_SHEET=<file.png> also writes a sheet of frames of
// every animation (one row each: start, rising, middle, falling, end) to look
// at.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <rlottie.h>

namespace {

const std::vector<std::string> kNames = {"clapping_hands", "thumbs_up",   "ok_hand",
                                         "red_heart",      "hundred_points", "crying_face",
                                         "smiling_face_with_heart_eyes", "partying_face", "mask"};

std::string FileOf(const std::string& name) {
  const char* dir = std::getenv("TESSIK_ANIMATION_DIR");
  return (dir && *dir ? std::string(dir) : std::string(TESSIK_ANIMATIONS_DIR)) + "/" + name + ".json";
}

std::unique_ptr<rlottie::Animation> Load(const std::string& name) {
  return rlottie::Animation::loadFromFile(FileOf(name), false);
}

// One frame rendered into a square of `size` pixels, premultiplied ARGB.
QImage Render(rlottie::Animation& animation, size_t frame, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  rlottie::Surface surface(reinterpret_cast<uint32_t*>(image.bits()), size, size, image.bytesPerLine());
  animation.renderSync(frame, surface);
  return image;
}

double Covered(const QImage& image) {
  int covered = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) covered += qAlpha(image.pixel(x, y)) >= 128;
  return double(covered) / (image.width() * image.height());
}

// The share of pixels whose colour or cover differs plainly between a and b.
double Differing(const QImage& a, const QImage& b) {
  int differing = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      differing += std::abs(qRed(p) - qRed(q)) > 48 || std::abs(qGreen(p) - qGreen(q)) > 48 ||
                   std::abs(qBlue(p) - qBlue(q)) > 48 || std::abs(qAlpha(p) - qAlpha(q)) > 96;
    }
  return double(differing) / (a.width() * a.height());
}

// What the drawing is made of: the corners of its outlines (a path's vertices;
// four for an ellipse or a rectangle, two a point for a star), its shapes of
// any kind and the colours it paints with.
struct Parts {
  size_t vertices = 0, shapes = 0;
  std::set<std::string> colours;
};

void Count(const nlohmann::json& node, Parts& parts) {
  if (node.is_object()) {
    const std::string type = node.value("ty", nlohmann::json()).is_string() ? node["ty"].get<std::string>() : "";
    if (type == "sh" || type == "el" || type == "rc" || type == "sr") ++parts.shapes;
    if (type == "sh" && node.contains("ks") && node["ks"].value("a", 0) == 0) parts.vertices += node["ks"]["k"]["v"].size();
    if (type == "el" || type == "rc") parts.vertices += 4;
    if (type == "sr" && node.contains("pt") && node["pt"]["k"].is_number()) parts.vertices += 2 * node["pt"]["k"].get<size_t>();
    if ((type == "fl" || type == "st") && node.contains("c")) parts.colours.insert(node["c"]["k"].dump());
  }
  if (node.is_structured())
    for (const auto& child : node) Count(child, parts);
}

TEST(AnimationFiles, EachPlaysAtTheSizeRateAndLengthOfTheKeyboard) {
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    const auto animation = Load(name);
    ASSERT_TRUE(animation) << FileOf(name);
    size_t width = 0, height = 0;
    animation->size(width, height);
    EXPECT_EQ(width, 512u);
    EXPECT_EQ(height, 512u);
    EXPECT_EQ(animation->frameRate(), 30.0);
    EXPECT_EQ(animation->totalFrame(), 45u);
  }
}

TEST(AnimationFiles, EachIsADrawingOfManyPartsAndColours) {
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    std::ifstream in(FileOf(name));
    ASSERT_TRUE(in) << FileOf(name);
    Parts parts;
    Count(nlohmann::json::parse(in), parts);
    EXPECT_GE(parts.vertices, 30u);
    EXPECT_GE(parts.shapes, 4u);
    EXPECT_GE(parts.colours.size(), 2u);
  }
}

// Starts from nothing, so the picture is not covered at once; is there in the
// middle; moves; and has faded by its last frame, so the picture comes back
// without a jump when the player drops it.
TEST(AnimationFiles, EachPopsUpMovesAndFadesOut) {
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    const auto animation = Load(name);
    ASSERT_TRUE(animation);
    const size_t last = animation->totalFrame() - 1;
    EXPECT_LT(Covered(Render(*animation, 0, 128)), 0.05);
    EXPECT_GT(Covered(Render(*animation, last / 2, 128)), 0.15);
    EXPECT_LT(Covered(Render(*animation, last, 128)), 0.02);
    EXPECT_GT(Differing(Render(*animation, last / 3, 128), Render(*animation, 2 * last / 3, 128)), 0.01);
  }
}

void WriteSheet(const std::string& file) {
  constexpr int kCell = 192;
  const std::vector<double> positions = {0, 0.2, 0.5, 0.75, 0.98};
  QImage sheet(kCell * int(positions.size()), kCell * int(kNames.size()), QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(96, 104, 112));  // a mid grey: white parts and dark ones both show
  QPainter painter(&sheet);
  for (size_t row = 0; row < kNames.size(); ++row) {
    const auto animation = Load(kNames[row]);
    if (!animation) continue;
    for (size_t column = 0; column < positions.size(); ++column)
      painter.drawImage(int(column) * kCell, int(row) * kCell,
                        Render(*animation, animation->frameAtPos(positions[column]), kCell));
  }
  painter.end();
  EXPECT_TRUE(sheet.save(QString::fromStdString(file)));
}

TEST(AnimationFiles, NoTwoKeysLookAlikeInTheMiddle) {
  std::vector<QImage> middles;
  for (const std::string& name : kNames) {
    const auto animation = Load(name);
    ASSERT_TRUE(animation) << name;
    middles.push_back(Render(*animation, animation->totalFrame() / 2, 128));
  }
  for (size_t a = 0; a < kNames.size(); ++a)
    for (size_t b = a + 1; b < kNames.size(); ++b)
      EXPECT_GT(Differing(middles[a], middles[b]), 0.1) << kNames[a] << " and " << kNames[b];
  if (const char* sheet = std::getenv("TESSIK_ANIMATION_SHEET"); sheet && *sheet) WriteSheet(sheet);
}

}  // namespace
