// Checks the pictures and clips make_assets drew for the QML modules: every
// file a document names exists, arrows point where their names say, stars
// are stars, recoloured icons carry no second colour, the logo is lettering
// and the clips loop without a jump or a frozen stretch.
//
//   make_assets_test [--assets <folder>] [gtest flags]
//
// <folder> holds the modules' drawn files at <module path>/assets/ (the build's
// qml/Tessik folder unless given).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

QString gAssets = QStringLiteral(TESSIK_QML_ASSETS_DIR);
const QString kSources = QStringLiteral(TESSIK_QML_SOURCE_DIR);

// A file of a module by its resource path below "qrc:/Tessik/": drawn at
// build time, or kept in the module's source folder (the vector pictures).
QString moduleFile(const QString& resource) {
  static const QRegularExpression split(QStringLiteral("^(.*)/((?:images|video)/.*)$"));
  const QRegularExpressionMatch m = split.match(resource);
  if (!m.hasMatch()) return {};
  const QString drawn = gAssets + "/" + m.captured(1) + "/assets/" + m.captured(2);
  if (QFile::exists(drawn)) return drawn;
  const QString kept = kSources + "/" + resource;
  return QFile::exists(kept) ? kept : QString();
}

QImage picture(const char* resource) {
  const QString file = moduleFile(QString::fromLatin1(resource));
  QImage image(file);
  EXPECT_FALSE(image.isNull()) << resource << " is missing or unreadable";
  return image.convertToFormat(QImage::Format_ARGB32);
}

// The picture's ink: pixels at least half opaque.
struct Ink {
  int width = 0, height = 0;
  std::vector<bool> on;
  bool at(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && on[y * width + x]; }
};

Ink inkOf(const QImage& image) {
  Ink ink{image.width(), image.height(), std::vector<bool>(image.width() * image.height())};
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ink.on[y * ink.width + x] = qAlpha(image.pixel(x, y)) >= 128;
  }
  return ink;
}

QRect inkBounds(const Ink& ink) {
  QRect box;
  for (int y = 0; y < ink.height; ++y) {
    for (int x = 0; x < ink.width; ++x) {
      if (ink.at(x, y)) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

TEST(QmlPictures, EveryFileADocumentNamesExists) {
  static const QRegularExpression named(
      QStringLiteral("qrc:/Tessik/([A-Za-z_/]+/(?:images|video)/[A-Za-z0-9_./-]+\\.(?:png|jpg|svg|mp4))"));
  QStringList missing;
  int seen = 0;
  QDirIterator it(kSources, {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString document = it.next();
    QFile file(document);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << document.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    for (auto m = named.globalMatch(text); m.hasNext();) {
      const QString resource = m.next().captured(1);
      ++seen;
      if (moduleFile(resource).isEmpty()) missing << document.mid(kSources.size() + 1) + ": " + resource;
    }
  }
  EXPECT_GT(seen, 60) << "the documents' picture names were not found";
  EXPECT_TRUE(missing.isEmpty()) << missing.join('\n').toStdString();
}

enum class Way { Up, Down, Left, Right };

const char* name(Way w) {
  switch (w) {
    case Way::Up:
      return "up";
    case Way::Down:
      return "down";
    case Way::Left:
      return "left";
    case Way::Right:
      return "right";
  }
  return "?";
}

// Where an arrow's ink points. Its axis is the one it is mirror-symmetric
// across. Along that axis a bare head (a triangle, a chevron) ends wide at its
// base, opposite its tip; an arrow with a shaft ends narrow at both ends and
// is widest across its head, near its tip.
Way pointsTo(const Ink& ink) {
  const QRect box = inkBounds(ink);
  auto overlap = [&](bool flipX) {
    int both = 0, either = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x) {
        const bool a = ink.at(x, y);
        const bool b = flipX ? ink.at(box.left() + box.right() - x, y) : ink.at(x, box.top() + box.bottom() - y);
        both += a && b;
        either += a || b;
      }
    }
    return either ? static_cast<double>(both) / either : 0;
  };
  const bool vertical = overlap(true) > overlap(false);  // symmetric left to right: points up or down
  const int length = vertical ? box.height() : box.width();
  const int across = vertical ? box.width() : box.height();
  std::vector<int> spread(length);
  for (int i = 0; i < length; ++i) {
    int first = -1, last = -1;
    for (int j = 0; j < across; ++j) {
      const bool on = vertical ? ink.at(box.left() + j, box.top() + i) : ink.at(box.left() + i, box.top() + j);
      if (on) {
        if (first < 0) first = j;
        last = j;
      }
    }
    spread[i] = first < 0 ? 0 : last - first + 1;
  }
  const int widestAt = static_cast<int>(std::max_element(spread.begin(), spread.end()) - spread.begin());
  const double widest = spread[widestAt];
  const int band = std::max(2, length / 25);
  double start = 0, end = 0;
  for (int i = 0; i < band; ++i) {
    start += spread[i] / (band * widest);
    end += spread[length - 1 - i] / (band * widest);
  }
  bool towardsStart;  // towards the top or the left
  if (std::max(start, end) >= 0.5) {
    towardsStart = end > start;
  } else {
    towardsStart = widestAt < length / 2;
  }
  if (vertical) return towardsStart ? Way::Up : Way::Down;
  return towardsStart ? Way::Left : Way::Right;
}

TEST(QmlPictures, ArrowsPointWhereTheirNamesSay) {
  const struct {
    const char* resource;
    Way way;
  } arrows[] = {
      {"Utils/images/dropdown.png", Way::Down},
      {"Window/Main/images/dropdown.png", Way::Down},  // turned 180 degrees while the presets show
      {"Window/Main/images/arrow_up.png", Way::Up},    // the static frame turns it for the other three
      {"Window/Main/images/play.png", Way::Right},
      {"Window/LeftPanel/images/back_arrow_left.png", Way::Left},
      {"Window/Onboarding/images/left_arrow.png", Way::Left},
      {"Window/Onboarding/images/back_arrow.png", Way::Left},
      {"Window/Setting/images/firmware/up.png", Way::Up},
      {"Window/Setting/images/firmware/down.png", Way::Down},
  };
  for (const auto& arrow : arrows) {
    const QImage image = picture(arrow.resource);
    if (image.isNull()) continue;
    EXPECT_STREQ(name(pointsTo(inkOf(image))), name(arrow.way)) << arrow.resource;
  }
}

// A five-pointed star standing on two points: ink out along its five points,
// none between them; filled or hollow at its centre.
TEST(QmlPictures, StarsAreStarsAndNothingElse) {
  const struct {
    const char* resource;
    bool filled;
  } stars[] = {{"Utils/images/star.png", true}, {"Utils/images/star_line.png", false}};
  for (const auto& star : stars) {
    const QImage image = picture(star.resource);
    if (image.isNull()) continue;
    const Ink ink = inkOf(image);
    const QRect box = inkBounds(ink);
    // A regular star's width is 2 R cos 18 degrees; its centre lies R below its top point.
    const double radius = box.width() / (2 * std::cos(18 * M_PI / 180));
    const QPointF centre(box.left() + box.width() / 2.0, box.top() + radius);
    auto inkAt = [&](double degrees, double reach) {
      const double a = (degrees - 90) * M_PI / 180;
      return ink.at(static_cast<int>(std::lround(centre.x() + reach * radius * std::cos(a))),
                    static_cast<int>(std::lround(centre.y() + reach * radius * std::sin(a))));
    };
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(inkAt(72 * i, 0.8)) << star.resource << ": no ink along point " << i;
      EXPECT_FALSE(inkAt(72 * i + 36, 0.8)) << star.resource << ": ink between points " << i << " and " << i + 1;
    }
    EXPECT_EQ(ink.at(static_cast<int>(centre.x()), static_cast<int>(centre.y())), star.filled) << star.resource;
    EXPECT_EQ(inkAt(0, 0.25) && inkAt(180, 0.25), star.filled) << star.resource << ": the inside";
  }
}

// Pictures the interface shows recoloured to one colour keep only their
// alpha, so whatever they draw in a second colour (a caption, a mark inside a
// disc) is lost or smudged.
TEST(QmlPictures, RecolouredIconsAreDrawnInOneColour) {
  const char* const icons[] = {
      "Utils/images/star.png",
      "Utils/images/star_line.png",
      "Utils/images/dropdown.png",
      "Utils/images/calendar.png",
      "Controls/images/add.png",
      "Controls/images/subtract.png",
      "Controls/images/cameraman/top.png",
      "Controls/images/cameraman/middle.png",
      "Controls/images/cameraman/bottom.png",
      "Window/LeftPanel/images/info.png",
      "Window/LeftPanel/images/back_arrow_left.png",
      "Window/Setting/images/pages/general.png",
      "Window/Setting/images/pages/advance.png",
      "Window/Setting/images/pages/notification.png",
      "Window/Setting/images/pages/updates.png",
      "Window/Setting/images/pages/badge.png",
      "Window/Setting/images/pages/camera.png",
      "Window/Onboarding/images/generic_cam.png",
      "Window/Onboarding/images/prev_cam/builtin.png",
      "Window/Onboarding/images/prev_cam/dslr.png",
      "Window/Onboarding/images/prev_cam/elgato_facecam.png",
      "Window/Onboarding/images/prev_cam/logitech_brio.png",
      "Window/Onboarding/images/prev_cam/logitech_c920.png",
      "Window/Onboarding/images/prev_cam/logitech_streamcam.png",
      "Window/Onboarding/images/prev_cam/razer_kiyo.png",
      "Window/Onboarding/images/place/home.png",
      "Window/Onboarding/images/place/company.png",
      "Window/Onboarding/images/place/sofa.png",
      "Window/Onboarding/images/place/mobile.png",
      "Window/Onboarding/images/light/ring_light.png",
      "Window/Onboarding/images/light/desk_lamp.png",
      "Window/Onboarding/images/light/ceiling_light.png",
      "Window/Onboarding/images/light/window.png",
      "Window/Onboarding/images/purpose/meeting.png",
      "Window/Onboarding/images/purpose/creation.png",
      "Window/Onboarding/images/purpose/pencil_ruler.png",
      "Window/Onboarding/images/purpose/chart.png",
      "Window/Onboarding/images/purpose/team.png",
  };
  for (const char* resource : icons) {
    const QImage image = picture(resource);
    if (image.isNull()) continue;
    std::optional<QRgb> colour;
    bool one = true;
    for (int y = 0; y < image.height() && one; ++y) {
      for (int x = 0; x < image.width() && one; ++x) {
        const QRgb c = image.pixel(x, y);
        if (qAlpha(c) < 250) continue;
        if (!colour) colour = c;
        one = std::abs(qRed(c) - qRed(*colour)) + std::abs(qGreen(c) - qGreen(*colour)) +
                  std::abs(qBlue(c) - qBlue(*colour)) <=
              24;
      }
    }
    EXPECT_TRUE(one) << resource << " is drawn in more than one colour";
  }
}

// The logo is the product's name in letters over the window's own colour:
// six letters side by side, no plate behind them.
TEST(QmlPictures, LogoIsLettering) {
  const QImage image = picture("Utils/images/tessik.png");
  if (image.isNull()) return;
  const Ink ink = inkOf(image);
  int letters = 0;
  bool inLetter = false;
  for (int x = 0; x < ink.width; ++x) {
    bool any = false;
    for (int y = 0; y < ink.height; ++y) any = any || ink.at(x, y);
    letters += any && !inLetter;
    inLetter = any;
  }
  EXPECT_EQ(letters, 6);
  EXPECT_LT(std::count(ink.on.begin(), ink.on.end(), true), static_cast<long>(ink.on.size() * 0.6));
}

// The clip's frames, small and grey, as ffmpeg decodes them.
constexpr int kW = 64, kH = 48;

std::vector<std::vector<unsigned char>> framesOf(const QString& file) {
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-nostdin", "-loglevel", "error", "-i", file, "-vf", QStringLiteral("scale=%1:%2").arg(kW).arg(kH),
                "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  std::vector<std::vector<unsigned char>> frames;
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
    ADD_FAILURE() << "ffmpeg cannot decode " << file.toStdString() << ": "
                  << ffmpeg.readAllStandardError().toStdString();
    return frames;
  }
  const QByteArray all = ffmpeg.readAllStandardOutput();
  for (qsizetype at = 0; at + kW * kH <= all.size(); at += kW * kH) {
    frames.emplace_back(all.constData() + at, all.constData() + at + kW * kH);
  }
  return frames;
}

double difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / a.size();
}

// The pages loop their clips forever: a clip must run on without a frozen
// stretch, lead from its last frame into its first as smoothly as from one
// frame to the next, and start from the still shown under it.
TEST(QmlClips, LoopSmoothlyWithoutStopping) {
  const int kFps = 24;
  for (const char* name : {"assembly", "cover", "connect", "permissions", "raw", "raw_limit", "plus"}) {
    SCOPED_TRACE(name);
    const QString base = gAssets + "/Window/Onboarding/assets/video/" + name;
    const auto frames = framesOf(base + ".mp4");
    ASSERT_GE(frames.size(), 2u * kFps) << "shorter than two seconds";
    double largestStep = 0;
    for (size_t i = 1; i < frames.size(); ++i)
      largestStep = std::max(largestStep, difference(frames[i - 1], frames[i]));
    for (size_t i = 0; i + kFps / 2 < frames.size(); ++i) {
      ASSERT_GT(difference(frames[i], frames[i + kFps / 2]), 0.3) << "stands still for half a second from frame " << i;
    }
    EXPECT_LE(difference(frames.back(), frames.front()), 2 * largestStep) << "jumps where it starts again";
    const QImage still = QImage(base + ".jpg")
                             .convertToFormat(QImage::Format_Grayscale8)
                             .scaled(kW, kH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ASSERT_FALSE(still.isNull()) << "no still";
    std::vector<unsigned char> pixels;
    for (int y = 0; y < kH; ++y) pixels.insert(pixels.end(), still.constScanLine(y), still.constScanLine(y) + kW);
    EXPECT_LT(difference(pixels, frames.front()), 6) << "the still is not where the clip starts";
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--assets") gAssets = QString::fromLocal8Bit(argv[i + 1]);
  }
  return RUN_ALL_TESTS();
}
