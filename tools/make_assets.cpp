// make_assets: draws the interface's pictures, clips and icon and copies its
// fonts at build time, so that no picture is kept in the repository.
//
// Icons come from the Material Icons font (Debian's
// fonts-material-design-icons-iconfont; Apache License 2.0, Copyright
// 2014-2020 Material Design Authors), each drawn from its glyph at twice the
// size the interface shows it. What the font has no glyph for (the long back
// arrows, the face positions, the colour card, lamps and webcams, the logo
// lettering, the warning sign) is drawn here; the preset pictures and two of
// the clips are made from the test portrait (testdata/astronaut.png). The
// clips are short seamless loops drawn here and encoded by ffmpeg (H.264).
//
//   make_assets --module <URI> --out <folder> [--fonts <folder>]
//               [--icons <font file>] [--portrait <picture>]
//   make_assets --sheet <out.png> <folder>...
//
// The first form writes one module's files under <folder> at their paths in
// the module; the second lays every picture found under the folders out on one
// contact sheet, for a person to look at.
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRadialGradient>
#include <QStringList>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#ifndef TESSIK_PORTRAIT
#define TESSIK_PORTRAIT ""
#endif

namespace {

constexpr unsigned kInk = 0x111115;
constexpr unsigned kGrey = 0x7B7B83;
constexpr unsigned kBlue = 0x4489F2;
constexpr unsigned kWhite = 0xFEFEFE;
constexpr unsigned kYellow = 0xFFD12E;
constexpr unsigned kRed = 0xEB6B63;
constexpr unsigned kGreen = 0x5AC47D;

// Set once in main, before anything is drawn.
QString gIconFamily;
QImage gPortrait;

void fail(const QString& what) {
  std::fprintf(stderr, "make_assets: %s\n", qPrintable(what));
  std::exit(1);
}

void makeParent(const QString& file) {
  if (!QDir().mkpath(QFileInfo(file).absolutePath())) fail("cannot create the folder of " + file);
}

void save(const QImage& image, const QString& file, const char* format) {
  makeParent(file);
  QImageWriter writer(file, format);
  if (!writer.write(image)) fail("cannot write " + file + ": " + writer.errorString());
}

// ---------------------------------------------------------------- drawing aids

using Draw = std::function<void(QPainter&, const QRectF&)>;

// Material icon codepoints.
enum Glyph : char16_t {
  kAdd = 0xe145,
  kArrowBackIos = 0xe2ea,
  kArrowDropDown = 0xe5c5,
  kArrowDropUp = 0xe5c7,
  kBadge = 0xea67,
  kBarChart = 0xe26b,
  kBusiness = 0xe0af,
  kCalendar = 0xe935,
  kCheckCircle = 0xe86c,
  kClose = 0xe5cd,
  kCopy = 0xe14d,
  kDesignServices = 0xf10a,
  kDownload = 0xe2c4,
  kExpandMore = 0xe5cf,
  kFlip = 0xe3e8,
  kGroups = 0xf233,
  kHome = 0xe88a,
  kInfo = 0xe88e,
  kKeyboardArrowUp = 0xe316,
  kLaptop = 0xe31e,
  kLight = 0xf02a,
  kLock = 0xe897,
  kMail = 0xe158,
  kMic = 0xe029,
  kMicOff = 0xe02b,
  kMovie = 0xe404,
  kNotifications = 0xe7f4,
  kPeople = 0xe7fb,
  kPhotoCamera = 0xe412,
  kPlayArrow = 0xe037,
  kRemove = 0xe15b,
  kSecurity = 0xe32a,
  kSettings = 0xe8b8,
  kSmartphone = 0xe32c,
  kStar = 0xe838,
  kStarBorder = 0xe83a,
  kSystemUpdate = 0xe62a,
  kTune = 0xe429,
  kUpload = 0xe2c6,
  kVideoCall = 0xe070,
  kVideocam = 0xe04b,
  kVideocamOff = 0xe04c,
  kWeekend = 0xe16b,
  kWindow = 0xf088,
  kZoomIn = 0xe8ff,
  kZoomOut = 0xe900,
};

// The glyph's outline in a 240 px em square whose top-left corner is (0, 0).
QPainterPath glyphPath(char16_t code) {
  QFont font(gIconFamily);
  font.setPixelSize(240);
  if (!QFontMetricsF(font).inFontUcs4(code)) {
    fail(QStringLiteral("the icon font has no glyph U+%1").arg(unsigned(code), 4, 16));
  }
  QPainterPath path;
  path.addText(0, 240, font, QString(QChar(code)));
  return path;
}

// Draws a glyph with its em square fitted into `r` (the font's own margins kept).
void drawGlyph(QPainter& p, const QRectF& r, char16_t code, const QColor& color) {
  const double side = std::min(r.width(), r.height());
  QTransform t;
  t.translate(r.center().x() - side / 2, r.center().y() - side / 2);
  t.scale(side / 240, side / 240);
  p.fillPath(t.map(glyphPath(code)), color);
}

// Draws a glyph's ink, without the font's margins, as large as fits into `r`.
void drawGlyphInk(QPainter& p, const QRectF& r, char16_t code, const QColor& color) {
  const QPainterPath path = glyphPath(code);
  const QRectF ink = path.boundingRect();
  const double scale = std::min(r.width() / ink.width(), r.height() / ink.height());
  QTransform t;
  t.translate(r.center().x(), r.center().y());
  t.scale(scale, scale);
  t.translate(-ink.center().x(), -ink.center().y());
  p.fillPath(t.map(path), color);
}

Draw icon(char16_t code, unsigned rgb = kInk) {
  return [=](QPainter& p, const QRectF& r) { drawGlyph(p, r, code, QColor(rgb)); };
}

Draw pointer(char16_t code, unsigned rgb = kInk) {
  return [=](QPainter& p, const QRectF& r) { drawGlyphInk(p, r, code, QColor(rgb)); };
}

// A white glyph on a filled disc or rounded square: app marks and alerts.
Draw onDisc(char16_t code, unsigned fill, bool round) {
  return [=](QPainter& p, const QRectF& r) {
    const double side = std::min(r.width(), r.height());
    const QRectF box(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(fill));
    if (round) {
      p.drawEllipse(box);
    } else {
      p.drawRoundedRect(box, side / 4.5, side / 4.5);
    }
    drawGlyph(p, box.adjusted(side * 0.2, side * 0.2, -side * 0.2, -side * 0.2), code, QColor(0xFFFFFF));
  };
}

// A social network's initial(s) on its colour.
Draw mark(const char* letters, unsigned fill) {
  return [=](QPainter& p, const QRectF& r) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(fill));
    p.drawEllipse(r);
    QFont font(QStringLiteral("Inter"));
    font.setWeight(QFont::Black);
    font.setPixelSize(static_cast<int>(r.height() * (std::strlen(letters) > 1 ? 0.42 : 0.58)));
    p.setFont(font);
    p.setPen(QColor(0xFFFFFF));
    p.drawText(r, Qt::AlignCenter, QString::fromLatin1(letters));
  };
}

// An arrow with a shaft, pointing left, as long as the box.
void drawLongArrowLeft(QPainter& p, const QRectF& r, const QColor& color) {
  const double line = std::max(2.0, r.height() * 0.16);
  const QRectF box = r.adjusted(line / 2, line / 2, -line / 2, -line / 2);
  const double head = box.height() / 2;
  QPainterPath path;
  path.moveTo(box.right(), box.center().y());
  path.lineTo(box.left(), box.center().y());
  path.moveTo(box.left() + head, box.top());
  path.lineTo(box.left(), box.center().y());
  path.lineTo(box.left() + head, box.bottom());
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
}

Draw longArrowLeft(unsigned rgb) {
  return [=](QPainter& p, const QRectF& r) { drawLongArrowLeft(p, r, QColor(rgb)); };
}

// A yellow warning triangle with a dark exclamation mark.
void drawWarning(QPainter& p, const QRectF& r) {
  const double side = std::min(r.width(), r.height());
  const QRectF box(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
  const double round = side * 0.08;
  QPainterPath triangle;
  triangle.moveTo(box.center().x(), box.top() + side * 0.08 + round);
  triangle.lineTo(box.right() - round, box.bottom() - side * 0.08 - round);
  triangle.lineTo(box.left() + round, box.bottom() - side * 0.08 - round);
  triangle.closeSubpath();
  p.setPen(QPen(QColor(kYellow), round * 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(kYellow));
  p.drawPath(triangle);
  const QColor ink(0x4F4F4F);
  const double w = side * 0.1;
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawRoundedRect(QRectF(box.center().x() - w / 2, box.top() + side * 0.34, w, side * 0.3), w / 2, w / 2);
  p.drawEllipse(QPointF(box.center().x(), box.top() + side * 0.76), w * 0.6, w * 0.6);
}

// The head and shoulders of a person in a frame, the face at `offsetY` (0.5
// near the top, 0 upper middle, -0.5 in the middle): where auto-framing keeps it.
Draw facePosition(double offsetY) {
  return [=](QPainter& p, const QRectF& r) {
    const double line = r.height() * 0.08;
    const QRectF frame = r.adjusted(r.width() * 0.18, r.height() * 0.12, -r.width() * 0.18, -r.height() * 0.12);
    p.setClipRect(frame);
    const double head = frame.height() * 0.19;
    const QPointF face(frame.center().x(), frame.top() + frame.height() * (0.42 - 0.22 * offsetY));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(kInk));
    p.drawEllipse(face, head, head);
    p.drawRoundedRect(QRectF(face.x() - head * 2.1, face.y() + head * 1.35, head * 4.2, head * 4), head * 1.4,
                      head * 1.4);
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(kInk), line));
    p.drawRoundedRect(frame, line * 1.5, line * 1.5);
  };
}

// A colour card: a white card with a grid of colour patches.
void drawColourCard(QPainter& p, const QRectF& r) {
  const double line = std::max(1.0, r.width() * 0.08);
  const QRectF card = r.adjusted(line / 2, line / 2, -line / 2, -line / 2);
  p.setPen(QPen(QColor(kInk), line));
  p.setBrush(QColor(0xFFFFFF));
  p.drawRoundedRect(card, line * 1.5, line * 1.5);
  const unsigned patches[] = {0xEB6B63, 0xFFD12E, 0x5AC47D, 0x4489F2, 0x7B68C8, 0xF08B2D, 0xC5C5C5, 0x56565C};
  const QRectF inner = card.adjusted(line * 1.4, line * 1.4, -line * 1.4, -line * 1.4);
  const double w = inner.width() / 2, h = inner.height() / 4;
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 8; ++i) {
    p.setBrush(QColor(patches[i]));
    p.drawRect(QRectF(inner.left() + (i % 2) * w, inner.top() + (i / 2) * h, w, h).adjusted(0.3, 0.3, -0.3, -0.3));
  }
}

// The product's name as lettering that fills the box.
void drawLettering(QPainter& p, const QRectF& r, const QColor& color) {
  QFont font(QStringLiteral("Inter"));
  font.setWeight(QFont::Black);
  font.setLetterSpacing(QFont::PercentageSpacing, 112);
  QPainterPath path;
  font.setPixelSize(100);
  path.addText(0, 0, font, QStringLiteral("TESSIK"));
  const QRectF ink = path.boundingRect();
  QTransform t;
  t.translate(r.left(), r.top());
  t.scale(r.width() / ink.width(), r.height() / ink.height());
  t.translate(-ink.left(), -ink.top());
  p.fillPath(t.map(path), color);
}

// The magnetic lens cover of drawCamera, `cover` of the way across the lens.
QRectF coverPlate(const QPointF& lens, double width, double cover) {
  const double lr = width * 0.36 * 0.36;
  const double cw = lr * 2.4;
  return QRectF(lens.x() + lr * 1.2 - cw * cover, lens.y() - lr * 1.2, cw * cover, lr * 2.4);
}

// The camera's lens of radius `radius`: its ring, the glass and a highlight.
void drawLens(QPainter& p, const QPointF& centre, double radius) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x56565C));
  p.drawEllipse(centre, radius, radius);
  QRadialGradient glass(centre - QPointF(radius * 0.3, radius * 0.3), radius);
  glass.setColorAt(0, QColor(0x6A8FD0));
  glass.setColorAt(1, QColor(0x0B0B20));
  p.setBrush(glass);
  p.drawEllipse(centre, radius * 0.72, radius * 0.72);
  p.setBrush(QColor(255, 255, 255, 150));
  p.drawEllipse(centre - QPointF(radius * 0.25, radius * 0.25), radius * 0.16, radius * 0.16);
}

// A webcam seen from the front, the lens at `lens`: the camera of the
// product's own pictures and clips, with an open or covered lens.
void drawCamera(QPainter& p, const QPointF& lens, double width, double cover) {
  const QRectF plate = coverPlate(lens, width, cover);
  const double h = width * 0.36;
  const QRectF body(lens.x() - width / 2, lens.y() - h / 2, width, h);
  QLinearGradient shade(body.topLeft(), body.bottomLeft());
  shade.setColorAt(0, QColor(0x3A3A40));
  shade.setColorAt(1, QColor(0x111115));
  p.setPen(Qt::NoPen);
  p.setBrush(shade);
  p.drawRoundedRect(body, h / 2, h / 2);
  const double lr = h * 0.36;
  drawLens(p, lens, lr);
  p.setBrush(QColor(0x5AC47D));
  p.drawEllipse(QPointF(lens.x() + width * 0.3, lens.y()), h * 0.05, h * 0.05);
  if (cover > 0) {
    QLinearGradient metal(plate.topLeft(), plate.bottomRight());
    metal.setColorAt(0, QColor(0xD0D0D6));
    metal.setColorAt(1, QColor(0x8A8A92));
    p.setBrush(metal);
    p.drawRoundedRect(plate, lr * 0.4, lr * 0.4);
  }
}

// The webcam icons of the questionnaire, each its own shape.
enum class Webcam { Bar, Wings, Tall, Ring, Box };

Draw webcam(Webcam style) {
  return [=](QPainter& p, const QRectF& r) {
    const QColor ink(kInk);
    const double u = r.width() / 24;  // the icon grid of the font's glyphs
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    QPointF lens(12 * u, 10 * u);
    switch (style) {
      case Webcam::Bar:
        p.drawRoundedRect(QRectF(3 * u, 7 * u, 18 * u, 6 * u), 3 * u, 3 * u);
        break;
      case Webcam::Wings:
        p.drawRoundedRect(QRectF(6 * u, 6.5 * u, 12 * u, 7 * u), 3.5 * u, 3.5 * u);
        p.drawEllipse(QPointF(4.5 * u, 10 * u), 2.2 * u, 2.2 * u);
        p.drawEllipse(QPointF(19.5 * u, 10 * u), 2.2 * u, 2.2 * u);
        break;
      case Webcam::Tall:
        lens = QPointF(12 * u, 8 * u);
        p.drawRoundedRect(QRectF(7.5 * u, 3 * u, 9 * u, 13 * u), 2.5 * u, 2.5 * u);
        break;
      case Webcam::Ring:
        p.drawEllipse(lens, 7 * u, 7 * u);
        break;
      case Webcam::Box:
        p.drawRoundedRect(QRectF(6 * u, 5 * u, 12 * u, 10 * u), 2 * u, 2 * u);
        break;
    }
    // The lens as a hole with a pupil, then the stand.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawEllipse(lens, 2.6 * u, 2.6 * u);
    if (style == Webcam::Ring) {
      p.drawEllipse(lens, 4.6 * u, 4.6 * u);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.drawEllipse(lens, 3.6 * u, 3.6 * u);
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.drawEllipse(lens, 2.4 * u, 2.4 * u);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawEllipse(lens, 1.2 * u, 1.2 * u);
    const double foot = style == Webcam::Tall ? 16 * u : 17 * u;
    p.drawRect(QRectF(11 * u, foot - 1 * u, 2 * u, 19.5 * u - foot + 1 * u));
    p.drawRoundedRect(QRectF(7 * u, 19.5 * u, 10 * u, 2 * u), u, u);
  };
}

// A ring light on its stand.
void drawRingLight(QPainter& p, const QRectF& r) {
  const double u = r.width() / 24;
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(kInk), 2.6 * u));
  p.drawEllipse(QPointF(12 * u, 9 * u), 6.5 * u, 6.5 * u);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(kInk));
  p.drawEllipse(QPointF(12 * u, 9 * u), 1.6 * u, 1.6 * u);
  p.drawRect(QRectF(11 * u, 15 * u, 2 * u, 5 * u));
  p.drawRoundedRect(QRectF(7 * u, 19.5 * u, 10 * u, 2 * u), u, u);
}

// A desk lamp: base, two arms and a shade.
void drawDeskLamp(QPainter& p, const QRectF& r) {
  const double u = r.width() / 24;
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(kInk), 2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath arm;
  arm.moveTo(8 * u, 20 * u);
  arm.lineTo(6 * u, 12 * u);
  arm.lineTo(12 * u, 6 * u);
  p.drawPath(arm);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(kInk));
  p.drawRoundedRect(QRectF(3 * u, 19.5 * u, 10 * u, 2.2 * u), u, u);
  QPolygonF shade;
  shade << QPointF(10.5 * u, 4 * u) << QPointF(14 * u, 3 * u) << QPointF(21 * u, 10.5 * u) << QPointF(13 * u, 12.5 * u);
  p.drawPolygon(shade);
  p.drawEllipse(QPointF(17.8 * u, 13.2 * u), 1.4 * u, 1.4 * u);
  p.drawEllipse(QPointF(12 * u, 6 * u), 1.6 * u, 1.6 * u);
  p.drawEllipse(QPointF(6 * u, 12 * u), 1.6 * u, 1.6 * u);
}

// A window of the desktop: its frame with the three title-bar lights; gives
// back the part left for its content.
QRectF drawAppWindow(QPainter& p, const QRectF& win) {
  const double u = win.height() / 20;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 25));
  p.drawRoundedRect(win.translated(0, u * 0.5), u, u);
  p.setBrush(QColor(0xFFFFFF));
  p.drawRoundedRect(win, u, u);
  const unsigned lights[] = {0xEB6B63, 0xFFD12E, 0x5AC47D};
  for (int i = 0; i < 3; ++i) {
    p.setBrush(QColor(lights[i]));
    p.drawEllipse(QPointF(win.left() + u * (1.5 + 1.4 * i), win.top() + u * 1.3), u * 0.5, u * 0.5);
  }
  return win.adjusted(u * 0.8, u * 2.6, -u * 0.8, -u * 0.8);
}

// A small window of the operating system, for the steps of the
// system-extension guide: a title bar, a glyph and the action's button.
Draw dialog(char16_t code, unsigned accent, bool field, bool toggleOn) {
  return [=](QPainter& p, const QRectF& r) {
    p.fillRect(r, QColor(0xF3F4F4));
    const QRectF win = r.adjusted(r.width() * 0.12, r.height() * 0.1, -r.width() * 0.12, -r.height() * 0.1);
    const double u = win.height() / 20;
    drawAppWindow(p, win);
    p.setBrush(QColor(0xE8E8E8));
    p.drawRect(QRectF(win.left(), win.top() + u * 2.6, win.width(), u * 0.2));
    drawGlyph(p, QRectF(win.left() + u * 2, win.top() + u * 5, u * 7, u * 7), code, QColor(accent));
    p.setBrush(QColor(0xC5C5C5));
    p.drawRoundedRect(QRectF(win.left() + u * 10.5, win.top() + u * 6, win.width() - u * 13, u), u / 2, u / 2);
    p.drawRoundedRect(QRectF(win.left() + u * 10.5, win.top() + u * 8.5, win.width() - u * 18, u), u / 2, u / 2);
    if (field) {
      p.setPen(QPen(QColor(0xC5C5C5), u * 0.25));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(win.left() + u * 10.5, win.top() + u * 10.5, win.width() - u * 13, u * 2.4), u / 2,
                        u / 2);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(kInk));
      for (int i = 0; i < 6; ++i)
        p.drawEllipse(QPointF(win.left() + u * (11.8 + 1.2 * i), win.top() + u * 11.7), u * 0.35, u * 0.35);
    }
    if (toggleOn) {
      const QRectF track(win.left() + u * 2.5, win.bottom() - u * 4.5, u * 4, u * 2.2);
      p.setBrush(QColor(kBlue));
      p.drawRoundedRect(track, u * 1.1, u * 1.1);
      p.setBrush(QColor(0xFFFFFF));
      p.drawEllipse(QPointF(track.right() - u * 1.1, track.center().y()), u * 0.85, u * 0.85);
    }
    p.setBrush(QColor(accent));
    p.drawRoundedRect(QRectF(win.right() - u * 8, win.bottom() - u * 4.6, u * 6, u * 2.4), u * 0.6, u * 0.6);
  };
}

// The part of the test portrait that fills `r` when the picture is shown
// `zoom` times nearer than its whole, centred on `towards` (in the portrait's
// pixels) as far as the picture reaches.
QRectF portraitCrop(const QRectF& r, double zoom, const QPointF& towards) {
  const QSizeF whole = QSizeF(gPortrait.size());
  const double aspect = r.width() / r.height();
  QSizeF crop = whole.width() / whole.height() > aspect ? QSizeF(whole.height() * aspect, whole.height())
                                                        : QSizeF(whole.width(), whole.width() / aspect);
  crop /= zoom;
  const QPointF topLeft(std::clamp(towards.x() - crop.width() / 2, 0.0, whole.width() - crop.width()),
                        std::clamp(towards.y() - crop.height() / 2, 0.0, whole.height() - crop.height()));
  return QRectF(topLeft, crop);
}

// The face of the test portrait, in its pixels.
QPointF portraitFace() { return QPointF(113, 55) * (gPortrait.width() / 256.0); }

// Draws the test portrait (or `image`, a picture of its size made from it)
// into `r` as portraitCrop chooses.
void drawPortrait(QPainter& p, const QRectF& r, double zoom, const QPointF& towards, const QImage& image) {
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(r, image, portraitCrop(r, zoom, towards));
}

void drawPortrait(QPainter& p, const QRectF& r, double zoom) {
  drawPortrait(p, r, zoom, portraitFace() + QPointF(0, 15 * gPortrait.width() / 256.0), gPortrait);
}

// The test portrait in a rounded frame.
void drawPortraitIn(QPainter& p, const QRectF& r, double zoom, double radius) {
  QPainterPath clip;
  clip.addRoundedRect(r, radius, radius);
  p.save();
  p.setClipPath(clip);
  drawPortrait(p, r, zoom);
  p.restore();
}

// The six profile presets shown on the portrait: its lighting tinted, or its frame.
Draw preset(QColor tint, double zoom, bool sunlight = false) {
  return [=](QPainter& p, const QRectF& r) {
    drawPortraitIn(p, r, zoom, r.width() / 8);
    QPainterPath round;
    round.addRoundedRect(r, r.width() / 8, r.width() / 8);
    p.setClipPath(round);
    if (tint.alpha() > 0) {
      p.setCompositionMode(QPainter::CompositionMode_SoftLight);
      p.fillRect(r, tint);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (sunlight) {
      QLinearGradient sun(r.topRight(), r.bottomLeft());
      sun.setColorAt(0, QColor(255, 236, 170, 170));
      sun.setColorAt(0.6, QColor(255, 236, 170, 0));
      p.fillRect(r, sun);
    }
  };
}

// What a video-call program's camera setting looks like with the virtual
// camera chosen: the picture of the camera over the list that names it.
void drawPlusGuide(QPainter& p, const QRectF& r) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2B2B30));
  p.drawRoundedRect(r, r.height() * 0.05, r.height() * 0.05);
  const double u = r.height() / 33;
  const QRectF side(r.left(), r.top(), u * 13, r.height());
  p.setBrush(QColor(0x222226));
  p.drawRoundedRect(side, r.height() * 0.05, r.height() * 0.05);
  for (int i = 0; i < 5; ++i) {
    p.setBrush(QColor(i == 1 ? 0x4489F2 : 0x4A4A52));
    p.drawRoundedRect(QRectF(side.left() + u * 1.5, side.top() + u * (3 + 3.2 * i), side.width() - u * 3, u * 1.8),
                      u * 0.5, u * 0.5);
  }
  const QRectF picture(side.right() + u * 2, r.top() + u * 2.5, r.right() - side.right() - u * 4, u * 18.5);
  drawPortraitIn(p, picture, 1.3, u);
  QFont font(QStringLiteral("Inter"));
  font.setPixelSize(static_cast<int>(u * 1.6));
  font.setWeight(QFont::DemiBold);
  p.setFont(font);
  p.setPen(QColor(0xC5C5C5));
  p.drawText(QPointF(picture.left(), picture.bottom() + u * 3.2), QStringLiteral("Camera"));
  const QRectF box(picture.left(), picture.bottom() + u * 4.3, picture.width(), u * 3.6);
  p.setPen(QPen(QColor(kBlue), u * 0.25));
  p.setBrush(QColor(0x3A3A40));
  p.drawRoundedRect(box, u * 0.6, u * 0.6);
  p.setPen(QColor(0xFEFEFE));
  p.drawText(box.adjusted(u * 1.2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tessik Camera - Plus"));
  drawGlyphInk(p, QRectF(box.right() - u * 3, box.center().y() - u * 0.6, u * 2, u * 1.2), kArrowDropDown,
               QColor(0xFEFEFE));
}

// The device picture of the settings' camera page: the camera on a light ground.
void drawDevice(QPainter& p, const QRectF& r) {
  QLinearGradient ground(r.topLeft(), r.bottomLeft());
  ground.setColorAt(0, QColor(0xF3F4F4));
  ground.setColorAt(1, QColor(0xE3E3E6));
  p.fillRect(r, ground);
  // The page shows the picture 15 px higher than its place and lays the
  // logo along its bottom edge: the camera keeps to the middle band.
  const double width = r.height() * 1.5;
  const QPointF lens(r.center().x(), r.top() + r.height() * 0.52);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 30));
  p.drawEllipse(QPointF(lens.x(), lens.y() + width * 0.2), width * 0.42, r.height() * 0.04);
  drawCamera(p, lens, width, 0);
}

struct Picture {
  const char* module;
  const char* path;
  int width;  // as the interface shows it, in device-independent pixels
  int height;
  Draw draw;
};

// Sizes the interface shows each picture at; where no window fixes one, a
// size that suits the place it is used in. Pictures the interface recolours
// (ColoredImage, IconButton) are drawn in one colour.
const std::vector<Picture>& pictures() {
  static const std::vector<Picture> all = {
      {"Tessik.Utils", "images/tessik.png", 45, 7,
       [](QPainter& p, const QRectF& r) { drawLettering(p, r, QColor(kInk)); }},
      {"Tessik.Utils", "images/star.png", 28, 28, icon(kStar)},
      {"Tessik.Utils", "images/star_line.png", 28, 28, icon(kStarBorder, kGrey)},
      {"Tessik.Utils", "images/dropdown.png", 8, 5, pointer(kArrowDropDown, kGrey)},
      {"Tessik.Utils", "images/calendar.png", 16, 16, icon(kCalendar, kBlue)},
      {"Tessik.Utils", "images/mail.png", 12, 12, icon(kMail)},
      {"Tessik.Controls", "images/add.png", 16, 16, icon(kAdd)},
      {"Tessik.Controls", "images/subtract.png", 16, 16, icon(kRemove)},
      {"Tessik.Controls", "images/cameraman/top.png", 42, 24, facePosition(0.5)},
      {"Tessik.Controls", "images/cameraman/middle.png", 42, 24, facePosition(0)},
      {"Tessik.Controls", "images/cameraman/bottom.png", 42, 24, facePosition(-0.5)},
      {"Tessik.Window.LeftPanel", "images/info.png", 10, 10, icon(kInfo, kBlue)},
      // Shown rasterised at four times its size.
      {"Tessik.Window.LeftPanel", "images/back_arrow_left.png", 40, 16, longArrowLeft(kInk)},
      {"Tessik.Window.Main", "images/play.png", 14, 14, icon(kPlayArrow, 0xFFFFFF)},
      {"Tessik.Window.Main", "images/color-card.png", 9, 13, drawColourCard},
      {"Tessik.Window.Main", "images/mail.png", 12, 12, icon(kMail)},
      {"Tessik.Window.Main", "images/setting_40x40.png", 20, 20, icon(kSettings)},
      {"Tessik.Window.Main", "images/setting_32x32.png", 16, 16, icon(kSettings)},
      {"Tessik.Window.Main", "images/mirror_32x32.png", 16, 16, icon(kFlip)},
      {"Tessik.Window.Main", "images/zoom-in_32x32.png", 16, 16, icon(kZoomIn)},
      {"Tessik.Window.Main", "images/zoom-out_32x32.png", 16, 16, icon(kZoomOut)},
      {"Tessik.Window.Main", "images/arrow_up.png", 16, 16, icon(kKeyboardArrowUp)},
      {"Tessik.Window.Main", "images/dropdown.png", 20, 20, icon(kExpandMore, kWhite)},
      {"Tessik.Window.Main", "images/download.png", 14, 14, icon(kDownload)},
      // A background the window writes its own label over.
      {"Tessik.Window.Main", "images/preview_button_background.png", 42, 577,
       [](QPainter& p, const QRectF& r) {
         QLinearGradient g(r.topLeft(), r.topRight());
         g.setColorAt(0, QColor(0xEFEFF1));
         g.setColorAt(1, QColor(0xE2E2E6));
         p.setPen(Qt::NoPen);
         p.setBrush(g);
         p.drawRoundedRect(r, r.width() / 4, r.width() / 4);
       }},
      {"Tessik.Window.Main", "images/plus_guide.png", 280, 165, drawPlusGuide},
      {"Tessik.Window.Main", "images/plus_guide/zoom.png", 20, 20, onDisc(kVideocam, 0x2D8CFF, false)},
      {"Tessik.Window.Main", "images/plus_guide/meet.png", 20, 20, onDisc(kVideoCall, 0x00897B, false)},
      {"Tessik.Window.Main", "images/plus_guide/teams.png", 20, 20, onDisc(kGroups, 0x5B5FC7, false)},
      {"Tessik.Window.Main", "images/presets/default.png", 72, 72, preset(QColor(0, 0, 0, 0), 1.6)},
      {"Tessik.Window.Main", "images/presets/warm.png", 72, 72, preset(QColor(255, 140, 40, 150), 1.6)},
      {"Tessik.Window.Main", "images/presets/cool.png", 72, 72, preset(QColor(60, 150, 255, 150), 1.6)},
      {"Tessik.Window.Main", "images/presets/window.png", 72, 72, preset(QColor(255, 220, 150, 60), 1.6, true)},
      {"Tessik.Window.Main", "images/presets/closeup.png", 72, 72, preset(QColor(0, 0, 0, 0), 3.2)},
      {"Tessik.Window.Main", "images/presets/natural.png", 72, 72, preset(QColor(0, 0, 0, 0), 1.0)},
      {"Tessik.Window.Onboarding", "images/left_arrow.png", 21, 9, longArrowLeft(kInk)},
      {"Tessik.Window.Onboarding", "images/back_arrow.png", 8, 20, pointer(kArrowBackIos)},
      {"Tessik.Window.Onboarding", "images/generic_cam.png", 24, 24, icon(kVideocam)},
      {"Tessik.Window.Onboarding", "images/prev_cam/builtin.png", 24, 24, icon(kLaptop)},
      {"Tessik.Window.Onboarding", "images/prev_cam/dslr.png", 24, 24, icon(kPhotoCamera)},
      {"Tessik.Window.Onboarding", "images/prev_cam/elgato_facecam.png", 24, 24, webcam(Webcam::Box)},
      {"Tessik.Window.Onboarding", "images/prev_cam/logitech_brio.png", 24, 24, webcam(Webcam::Bar)},
      {"Tessik.Window.Onboarding", "images/prev_cam/logitech_c920.png", 24, 24, webcam(Webcam::Wings)},
      {"Tessik.Window.Onboarding", "images/prev_cam/logitech_streamcam.png", 24, 24, webcam(Webcam::Tall)},
      {"Tessik.Window.Onboarding", "images/prev_cam/razer_kiyo.png", 24, 24, webcam(Webcam::Ring)},
      {"Tessik.Window.Onboarding", "images/place/home.png", 24, 24, icon(kHome)},
      {"Tessik.Window.Onboarding", "images/place/company.png", 24, 24, icon(kBusiness)},
      {"Tessik.Window.Onboarding", "images/place/sofa.png", 24, 24, icon(kWeekend)},
      {"Tessik.Window.Onboarding", "images/place/mobile.png", 24, 24, icon(kSmartphone)},
      {"Tessik.Window.Onboarding", "images/light/ring_light.png", 24, 24, drawRingLight},
      {"Tessik.Window.Onboarding", "images/light/desk_lamp.png", 24, 24, drawDeskLamp},
      {"Tessik.Window.Onboarding", "images/light/ceiling_light.png", 24, 24, icon(kLight)},
      {"Tessik.Window.Onboarding", "images/light/window.png", 24, 24, icon(kWindow)},
      {"Tessik.Window.Onboarding", "images/purpose/meeting.png", 24, 24, icon(kGroups)},
      {"Tessik.Window.Onboarding", "images/purpose/creation.png", 24, 24, icon(kMovie)},
      {"Tessik.Window.Onboarding", "images/purpose/pencil_ruler.png", 24, 24, icon(kDesignServices)},
      {"Tessik.Window.Onboarding", "images/purpose/chart.png", 24, 24, icon(kBarChart)},
      {"Tessik.Window.Onboarding", "images/purpose/team.png", 24, 24, icon(kPeople)},
      {"Tessik.Window.Onboarding", "images/system_ext/allow.png", 200, 120, dialog(kSecurity, kBlue, false, false)},
      {"Tessik.Window.Onboarding", "images/system_ext/allow_ventura.png", 200, 120,
       dialog(kSecurity, kBlue, false, true)},
      {"Tessik.Window.Onboarding", "images/system_ext/unlock.png", 200, 120, dialog(kLock, kInk, false, false)},
      {"Tessik.Window.Onboarding", "images/system_ext/password_ventura.png", 200, 120,
       dialog(kLock, kInk, true, false)},
      {"Tessik.Window.Onboarding", "images/system_ext/security.png", 200, 120, dialog(kSettings, kGrey, false, false)},
      {"Tessik.Window.Onboarding", "images/system_ext/security_ventura.png", 200, 120,
       dialog(kSettings, kGrey, false, true)},
      {"Tessik.Window.Setting", "images/tessik_grey.png", 391, 100, drawDevice},
      {"Tessik.Window.Setting", "images/warning.png", 18, 18, drawWarning},
      {"Tessik.Window.Setting", "images/upload.png", 15, 14, icon(kUpload, 0xFFFFFF)},
      {"Tessik.Window.Setting", "images/close.png", 10, 10, icon(kClose, kGrey)},
      {"Tessik.Window.Setting", "images/pages/general.png", 20, 20, icon(kSettings)},
      {"Tessik.Window.Setting", "images/pages/advance.png", 20, 20, icon(kTune)},
      {"Tessik.Window.Setting", "images/pages/notification.png", 20, 20, icon(kNotifications)},
      {"Tessik.Window.Setting", "images/pages/updates.png", 20, 20, icon(kSystemUpdate)},
      {"Tessik.Window.Setting", "images/pages/badge.png", 20, 20, icon(kBadge)},
      {"Tessik.Window.Setting", "images/pages/camera.png", 20, 20, icon(kVideocam)},
      {"Tessik.Window.Setting", "images/firmware/warning.png", 18, 18, drawWarning},
      {"Tessik.Window.Setting", "images/firmware/cam_off.png", 45, 45, onDisc(kVideocamOff, kRed, true)},
      {"Tessik.Window.Setting", "images/firmware/mic_off.png", 45, 45, onDisc(kMicOff, kRed, true)},
      {"Tessik.Window.Setting", "images/firmware/up.png", 8, 5, pointer(kArrowDropUp)},
      {"Tessik.Window.Setting", "images/firmware/down.png", 8, 5, pointer(kArrowDropDown)},
      {"Tessik.Window.Setting", "images/firmware/condition_passed.png", 45, 45, icon(kCheckCircle, kGreen)},
      {"Tessik.Window.Others", "images/warning_big.png", 48, 48, drawWarning},
      {"Tessik.Window.Others", "images/referral/twitter.png", 36, 36, mark("t", 0x1D9BF0)},
      {"Tessik.Window.Others", "images/referral/facebook.png", 36, 36, mark("f", 0x1877F2)},
      {"Tessik.Window.Others", "images/referral/linkedin.png", 36, 36, mark("in", 0x0A66C2)},
      {"Tessik.Window.Others", "images/referral/copy.png", 16, 16, icon(kCopy, 0xFFFFFF)},
  };
  return all;
}

QImage drawPicture(const Picture& pic) {
  QImage image(pic.width * 2, pic.height * 2, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  pic.draw(p, QRectF(image.rect()));
  return image;
}

// ---------------------------------------------------------------------- clips
//
// Each clip is a loop: its frame function is periodic in `t` (0 <= t < 1 over
// the clip), so the last frame leads into the first as any two frames do, and
// something moves at every moment.

constexpr double kPi = 3.14159265358979323846;
constexpr int kClipFps = 24;
constexpr int kClipSeconds = 3;

// 0 at t = 0, 1 at t = 0.5, back to 0 at t = 1, smoothly.
double wave(double t) { return 0.5 - 0.5 * std::cos(2 * kPi * t); }

// 0 before `from`, 1 after `to`, smooth between.
double ramp(double t, double from, double to) {
  const double x = std::clamp((t - from) / (to - from), 0.0, 1.0);
  return x * x * (3 - 2 * x);
}

QPointF mix(const QPointF& a, const QPointF& b, double x) { return a + (b - a) * x; }

void drawGround(QPainter& p, const QRectF& r) {
  QLinearGradient g(r.topLeft(), r.bottomRight());
  g.setColorAt(0, QColor(0xF7F7F9));
  g.setColorAt(1, QColor(0xE4E5EA));
  p.fillRect(r, g);
}

// A glint that circles the lens once per loop, so the camera never stands still.
void drawGlint(QPainter& p, const QPointF& lens, double radius, double t) {
  const QPointF at = lens + QPointF(std::cos(2 * kPi * t), std::sin(2 * kPi * t)) * radius * 0.45;
  QRadialGradient g(at, radius * 0.35);
  g.setColorAt(0, QColor(255, 255, 255, 170));
  g.setColorAt(1, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(at, radius * 0.35, radius * 0.35);
}

// Dots that run along a line from `a` to `b`, `t` moving them one spacing on.
void drawFlow(QPainter& p, const QPointF& a, const QPointF& b, double t, const QColor& color, double size,
              double until = 1) {
  const int dots = 8;
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  for (int i = 0; i < dots; ++i) {
    const double at = std::fmod((i + t * 2) / dots, 1.0);
    if (at > until) continue;
    p.drawEllipse(mix(a, b, at), size, size);
  }
}

// The camera's own picture as it comes, slowly looked over.
void rawFrame(QPainter& p, const QRectF& r, double t) {
  const double s = gPortrait.width() / 256.0;
  const QPointF towards = QPointF(112 + 18 * std::cos(2 * kPi * t), 70 + 12 * std::sin(2 * kPi * t)) * s;
  drawPortrait(p, r, 1.25, towards, gPortrait);
}

// Attaching the base: the base rises to the camera and the hex key turns
// its screw.
void assemblyFrame(QPainter& p, const QRectF& r, double t) {
  drawGround(p, r);
  const double u = r.width() / 100;
  const QPointF lens(r.center().x(), r.top() + r.height() * 0.3);
  const double joined = ramp(wave(t), 0.1, 0.8);
  // The base: a hinged foot whose screw post meets the camera's underside.
  const double camBottom = lens.y() + 60 * u * 0.36 / 2;
  const double top = camBottom + (1 - joined) * 18 * u;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x56565C));
  p.drawRect(QRectF(lens.x() - 1.2 * u, top - 2 * u, 2.4 * u, 3 * u));  // the screw post
  QLinearGradient foot(QPointF(0, top), QPointF(0, top + 20 * u));
  foot.setColorAt(0, QColor(0x3A3A40));
  foot.setColorAt(1, QColor(0x1A1A1F));
  p.setBrush(foot);
  p.drawRoundedRect(QRectF(lens.x() - 9 * u, top + 1 * u, 18 * u, 5 * u), 2 * u, 2 * u);
  QPolygonF leg;
  leg << QPointF(lens.x() - 6 * u, top + 5 * u) << QPointF(lens.x() + 6 * u, top + 5 * u)
      << QPointF(lens.x() + 12 * u, top + 22 * u) << QPointF(lens.x() - 12 * u, top + 22 * u);
  p.drawPolygon(leg);
  drawCamera(p, lens, 60 * u, 0);
  drawGlint(p, lens, 60 * u * 0.36 * 0.36, t);
  // The hex key in the foot's screw, seen from the side: its short arm turns
  // about the screw, twice per loop.
  const QPointF screw(lens.x(), top + 24 * u);
  const double angle = 4 * kPi * t;
  p.setBrush(QColor(0x8A8A92));
  p.drawRect(QRectF(screw.x() - 0.9 * u, screw.y() - 2 * u, 1.8 * u, 14 * u));
  const double reach = 18 * u * std::cos(angle);
  const double depth = std::sin(angle);
  p.setPen(QPen(QColor(depth > 0 ? 0x9A9AA2 : 0x6A6A72), 2.2 * u, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(screw.x(), screw.y() + 12 * u), QPointF(screw.x() + reach, screw.y() + 12 * u));
  // Arrows round the screw show which way it turns.
  p.setPen(QPen(QColor(kBlue), 1 * u, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const QRectF turn(screw.x() - 6 * u, screw.y() + 3 * u, 12 * u, 4 * u);
  p.drawArc(turn, static_cast<int>(-20 * 16 - t * 720 * 16), 200 * 16);
}

// The magnetic lens cover: it snaps over the lens and flips back open.
void coverFrame(QPainter& p, const QRectF& r, double t) {
  drawGround(p, r);
  const double u = r.width() / 100;
  const QPointF lens(r.center().x(), r.center().y() - 4 * u);
  const double covered = ramp(wave(t), 0.15, 0.85);
  drawCamera(p, lens, 80 * u, covered);
  if (covered < 0.95) drawGlint(p, lens, 80 * u * 0.36 * 0.36, t);
  // Light sweeping over the cover's metal.
  const QRectF plate = coverPlate(lens, 80 * u, covered);
  if (covered > 0) {
    // From beyond one edge of the whole cover to beyond the other, twice per loop.
    const QRectF whole = coverPlate(lens, 80 * u, 1);
    const double x = whole.right() + 6 * u - std::fmod(t * 2, 1.0) * (whole.width() + 12 * u);
    QLinearGradient sheen(QPointF(x - 6 * u, 0), QPointF(x + 6 * u, 0));
    sheen.setColorAt(0, QColor(255, 255, 255, 0));
    sheen.setColorAt(0.5, QColor(255, 255, 255, 150));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    QPainterPath shape;
    shape.addRoundedRect(plate, plate.height() / 6, plate.height() / 6);
    p.fillPath(shape, sheen);
  }
  // Magnet lines where the cover meets the camera.
  const double snap = ramp(covered, 0.75, 1.0);
  if (snap > 0) {
    p.setPen(QPen(QColor(68, 137, 242, static_cast<int>(200 * snap)), 0.8 * u, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    for (int i = 1; i <= 3; ++i) {
      const double rr = (6 + 3 * i + 2 * std::sin(2 * kPi * t * 3)) * u;
      p.drawArc(QRectF(lens.x() - rr, lens.y() - rr, 2 * rr, 2 * rr), 60 * 16, 60 * 16);
    }
  }
}

// Plugging the camera straight into the computer: the picture comes on.
void connectFrame(QPainter& p, const QRectF& r, double t) {
  drawGround(p, r);
  const double u = r.width() / 100;
  const QPointF lens(r.left() + 28 * u, r.top() + 22 * u);
  drawCamera(p, lens, 40 * u, 0);
  drawGlint(p, lens, 40 * u * 0.36 * 0.36, t);
  // The laptop.
  const QRectF screen(r.left() + 50 * u, r.top() + 30 * u, 42 * u, 27 * u);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2B2B30));
  p.drawRoundedRect(screen, 1.5 * u, 1.5 * u);
  const QRectF display = screen.adjusted(1.5 * u, 1.5 * u, -1.5 * u, -1.5 * u);
  p.setBrush(QColor(0x111115));
  p.drawRect(display);
  p.setBrush(QColor(0xC5C5C8));
  QPolygonF deck;
  deck << QPointF(screen.left() - 4 * u, screen.bottom() + 4 * u)
       << QPointF(screen.right() + 4 * u, screen.bottom() + 4 * u) << QPointF(screen.right(), screen.bottom())
       << QPointF(screen.left(), screen.bottom());
  p.drawPolygon(deck);
  const QPointF port(screen.left() - 2 * u, screen.bottom() + 2 * u);
  p.setBrush(QColor(0x56565C));
  p.drawRect(QRectF(port.x() - 0.4 * u, port.y() - 0.8 * u, 1.2 * u, 1.6 * u));
  // The cable from the camera, its plug moving into the port and out again.
  const double in = ramp(wave(t), 0.02, 0.7);
  const QPointF plug = mix(QPointF(port.x() - 16 * u, port.y() + 6 * u), QPointF(port.x() - 2.2 * u, port.y()), in);
  QPainterPath cable;
  cable.moveTo(lens.x(), lens.y() + 7 * u);
  cable.cubicTo(QPointF(lens.x(), lens.y() + 40 * u), QPointF(plug.x() - 20 * u, plug.y() + 10 * u),
                QPointF(plug.x() - 3 * u, plug.y()));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0x111115), 1.4 * u, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(cable);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3A3A40));
  p.drawRoundedRect(QRectF(plug.x() - 3.5 * u, plug.y() - 1.2 * u, 3.5 * u, 2.4 * u), 0.5 * u, 0.5 * u);
  p.setBrush(QColor(0xB0B0B8));
  p.drawRect(QRectF(plug.x(), plug.y() - 0.6 * u, 1.6 * u, 1.2 * u));
  // Until the camera is plugged in the laptop waits for it; then its picture shows.
  const double on = ramp(in, 0.9, 1.0);
  if (on < 1) {
    p.setOpacity(1 - on);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x7B7B83), 1.4 * u, Qt::SolidLine, Qt::RoundCap));
    const double sr = 5 * u;
    p.drawArc(QRectF(display.center().x() - sr, display.center().y() - sr, 2 * sr, 2 * sr),
              static_cast<int>(-t * 3 * 360 * 16), 270 * 16);
    p.setOpacity(1);
  }
  if (on > 0) {
    p.setOpacity(on);
    QPainterPath clip;
    clip.addRect(display);
    p.save();
    p.setClipPath(clip);
    rawFrame(p, display, t);
    p.restore();
    p.setOpacity(1);
  }
}

void drawToggle(QPainter& p, const QRectF& track, double on) {
  QColor fill = QColor(0xC5C5C5);
  const QColor blue(kBlue);
  fill.setRgbF(fill.redF() + (blue.redF() - fill.redF()) * on, fill.greenF() + (blue.greenF() - fill.greenF()) * on,
               fill.blueF() + (blue.blueF() - fill.blueF()) * on);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const double knob = track.height() / 2 - track.height() * 0.1;
  p.setBrush(QColor(0xFFFFFF));
  p.drawEllipse(QPointF(track.left() + track.height() / 2 + (track.width() - track.height()) * on, track.center().y()),
                knob, knob);
}

// Allowing the camera and the microphone: a pointer switches both on.
void permissionsFrame(QPainter& p, const QRectF& r, double t) {
  drawGround(p, r);
  const double u = r.width() / 100;
  const QRectF card(r.left() + 14 * u, r.top() + 14 * u, 72 * u, 46 * u);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 22));
  p.drawRoundedRect(card.translated(0, u), 3 * u, 3 * u);
  p.setBrush(QColor(0xFFFFFF));
  p.drawRoundedRect(card, 3 * u, 3 * u);
  QFont font(QStringLiteral("Inter"));
  font.setWeight(QFont::Bold);
  font.setPixelSize(static_cast<int>(4.2 * u));
  p.setFont(font);
  const double camOn = ramp(t, 0.22, 0.3) * (1 - ramp(t, 0.88, 0.96));
  const double micOn = ramp(t, 0.47, 0.55) * (1 - ramp(t, 0.88, 0.96));
  const struct {
    char16_t glyph;
    const char* label;
    double on;
  } rows[] = {{kVideocam, "Camera", camOn}, {kMic, "Microphone", micOn}};
  QRectF toggles[2];
  for (int i = 0; i < 2; ++i) {
    const double y = card.top() + (9 + 20 * i) * u;
    drawGlyph(p, QRectF(card.left() + 6 * u, y - 1 * u, 10 * u, 10 * u), rows[i].glyph, QColor(kInk));
    p.setPen(QColor(kInk));
    p.drawText(QRectF(card.left() + 20 * u, y - 1 * u, 30 * u, 10 * u), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromLatin1(rows[i].label));
    toggles[i] = QRectF(card.right() - 20 * u, y + 1 * u, 13 * u, 6.5 * u);
    drawToggle(p, toggles[i], rows[i].on);
  }
  // The pointer: from its rest to each switch in turn and back.
  const QPointF rest(r.left() + 70 * u, r.top() + 68 * u);
  const QPointF keys[] = {rest, toggles[0].center(), toggles[1].center(), rest};
  const double times[] = {0, 0.25, 0.5, 1.0};
  QPointF at = rest;
  for (int k = 0; k < 3; ++k) {
    if (t >= times[k] && t < times[k + 1]) at = mix(keys[k], keys[k + 1], ramp(t, times[k], times[k + 1]));
  }
  QPainterPath arrow;
  arrow.moveTo(at);
  arrow.lineTo(at + QPointF(0, 7 * u));
  arrow.lineTo(at + QPointF(1.8 * u, 5.3 * u));
  arrow.lineTo(at + QPointF(3.2 * u, 8.2 * u));
  arrow.lineTo(at + QPointF(4.4 * u, 7.6 * u));
  arrow.lineTo(at + QPointF(3 * u, 4.8 * u));
  arrow.lineTo(at + QPointF(5.3 * u, 4.8 * u));
  arrow.closeSubpath();
  p.setPen(QPen(QColor(0xFFFFFF), 0.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(kInk));
  p.drawPath(arrow);
}

// The portrait and the same picture with its background blurred, for the
// effects of the virtual camera.
struct Effects {
  QImage blurred;  // the whole portrait, blurred
  QImage person;   // the person alone, the rest transparent
};

const Effects& effects() {
  static const Effects e = [] {
    Effects made;
    const QImage source = gPortrait.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    made.blurred = source;
    for (int pass = 0; pass < 2; ++pass) {
      made.blurred = made.blurred.scaled(source.size() / 10, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // The person's outline in the portrait, softened at its edge.
    const double sx = source.width() / 256.0, sy = source.height() / 256.0;
    QImage mask(source.size() / 4, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
      QPainter m(&mask);
      m.setRenderHint(QPainter::Antialiasing);
      m.scale(sx / 4, sy / 4);
      m.setPen(Qt::NoPen);
      m.setBrush(Qt::black);
      m.drawEllipse(QPointF(113, 52), 40, 48);
      m.drawEllipse(QPointF(105, 112), 50, 36);
      QPolygonF body;
      body << QPointF(12, 256) << QPointF(22, 160) << QPointF(55, 126) << QPointF(160, 126) << QPointF(180, 160)
           << QPointF(186, 256);
      m.drawPolygon(body);
    }
    mask = mask.scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    made.person = source;
    QPainter cut(&made.person);
    cut.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    cut.drawImage(0, 0, mask);
    return made;
  }();
  return e;
}

// The virtual camera's effects at work: the background blurred, the frame
// following the face in and out.
void plusFrame(QPainter& p, const QRectF& r, double t) {
  const double zoom = 1.15 + 0.6 * wave(t);
  const double s = gPortrait.width() / 256.0;
  const QPointF towards = QPointF(112 + 6 * std::sin(2 * kPi * t), 66 - 6 * wave(t)) * s;
  drawPortrait(p, r, zoom, towards, effects().blurred);
  drawPortrait(p, r, zoom, towards, effects().person);
  // The face the framing follows.
  const QRectF crop = portraitCrop(r, zoom, towards);
  const double scale = r.width() / crop.width();
  const QPointF face = r.topLeft() + (portraitFace() - crop.topLeft()) * scale;
  const double half = 38 * s * scale;
  p.setPen(QPen(QColor(68, 137, 242, 220), r.width() / 220));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(face.x() - half, face.y() - half, 2 * half, 2 * half), half / 6, half / 6);
}

// The physical camera serves one program at a time: its picture goes to the
// first, the second is refused.
void rawLimitFrame(QPainter& p, const QRectF& r, double t) {
  drawGround(p, r);
  const double u = r.width() / 100;
  const QPointF lens(r.left() + 20 * u, r.center().y());
  drawCamera(p, lens, 28 * u, 0);
  drawGlint(p, lens, 28 * u * 0.36 * 0.36, t);
  const QRectF first(r.left() + 52 * u, r.top() + 8 * u, 40 * u, 26 * u);
  const QRectF second(r.left() + 52 * u, r.bottom() - 34 * u, 40 * u, 26 * u);
  drawFlow(p, lens + QPointF(14 * u, 0), QPointF(first.left() - 2 * u, first.center().y()), t, QColor(kBlue), 0.9 * u);
  drawFlow(p, lens + QPointF(14 * u, 0), QPointF(second.left() - 2 * u, second.center().y()), t, QColor(kRed), 0.9 * u,
           0.55);
  drawPortraitIn(p, drawAppWindow(p, first), 1.5, 0.6 * u);
  const QRectF refused = drawAppWindow(p, second);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2B2B30));
  p.drawRect(refused);
  const double pulse = 1 + 0.12 * std::sin(2 * kPi * t * 2);
  const double side = refused.height() * 0.55 * pulse;
  drawGlyph(p, QRectF(refused.center().x() - side / 2, refused.center().y() - side / 2, side, side), kVideocamOff,
            QColor(kRed));
}

// Programs at once on the virtual camera: one camera, every window its picture.
void plusManyFrame(QPainter& p, const QRectF& r, double t) {
  drawGround(p, r);
  const double u = r.width() / 100;
  const QPointF lens(r.left() + 14 * u, r.center().y());
  drawCamera(p, lens, 22 * u, 0);
  const QRectF plus(r.left() + 33 * u, r.center().y() - 6 * u, 12 * u, 12 * u);
  onDisc(kVideocam, kBlue, false)(p, plus);
  drawFlow(p, lens + QPointF(11 * u, 0), QPointF(plus.left() - u, plus.center().y()), t, QColor(kBlue), 0.8 * u);
  for (int i = 0; i < 3; ++i) {
    const QRectF win(r.left() + 58 * u, r.top() + (6 + 22.5 * i) * u, 34 * u, 20 * u);
    drawFlow(p, QPointF(plus.right() + u, plus.center().y()), QPointF(win.left() - u, win.center().y()), t,
             QColor(kBlue), 0.7 * u);
    drawPortraitIn(p, drawAppWindow(p, win), 1.4 + 0.3 * i, 0.5 * u);
  }
}

struct Clip {
  const char* name;  // video/<name>.mp4 and video/<name>.jpg; a still only when !withClip
  bool withClip;
  // Twice the size the pages show it at (338 x 253; 340 x 191 for the two
  // side by side), even, as H.264 wants.
  int width;
  int height;
  void (*frame)(QPainter&, const QRectF&, double t);
};

const Clip kClips[] = {
    {"assembly", true, 676, 506, assemblyFrame}, {"cover", true, 676, 506, coverFrame},
    {"connect", true, 676, 506, connectFrame},   {"permissions", true, 676, 506, permissionsFrame},
    {"raw", true, 680, 382, rawFrame},           {"raw_limit", true, 676, 506, rawLimitFrame},
    {"plus", true, 680, 382, plusFrame},         {"plus_many", false, 676, 506, plusManyFrame},
};

QImage drawFrame(const Clip& clip, int frame, int frames) {
  QImage image(clip.width, clip.height, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  clip.frame(p, QRectF(image.rect()), static_cast<double>(frame) / frames);
  return image;
}

void makeClip(const Clip& clip, const QString& out) {
  const QString still = out + "/video/" + clip.name + ".jpg";
  const int frames = kClipFps * kClipSeconds;
  save(drawFrame(clip, 0, frames), still, "jpg");
  if (!clip.withClip) return;
  const QString file = out + "/video/" + clip.name + ".mp4";
  QProcess ffmpeg;
  ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  ffmpeg.start(QStringLiteral("ffmpeg"), {"-y",        "-nostdin",
                                          "-loglevel", "error",
                                          "-f",        "rawvideo",
                                          "-pix_fmt",  "rgb24",
                                          "-s",        QStringLiteral("%1x%2").arg(clip.width).arg(clip.height),
                                          "-r",        QString::number(kClipFps),
                                          "-i",        "-",
                                          "-c:v",      "libx264",
                                          "-preset",   "veryfast",
                                          "-threads",  "1",
                                          "-crf",      "30",
                                          "-pix_fmt",  "yuv420p",
                                          "-movflags", "+faststart",
                                          "-an",       file});
  if (!ffmpeg.waitForStarted(30000)) fail("cannot start ffmpeg: " + ffmpeg.errorString());
  for (int i = 0; i < frames; ++i) {
    const QImage frame = drawFrame(clip, i, frames);
    // The clips' widths keep RGB888 rows unpadded: the frame goes in one write.
    if (frame.bytesPerLine() != frame.width() * 3) fail(QStringLiteral("padded rows in ") + clip.name);
    ffmpeg.write(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes());
    if (!ffmpeg.waitForBytesWritten(30000) && ffmpeg.bytesToWrite() > 0) fail("ffmpeg stopped reading " + file);
  }
  ffmpeg.closeWriteChannel();
  if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
    fail("ffmpeg failed on " + file);
  }
}

const char* const kWeights[][2] = {
    {"thin", "Thin"},       {"extralight", "ExtraLight"}, {"light", "Light"},
    {"regular", "Regular"}, {"medium", "Medium"},         {"semibold", "SemiBold"},
    {"bold", "Bold"},       {"extrabold", "ExtraBold"},   {"black", "Black"},
};

// Qt's ICO writer stores one picture per file; the program's icon carries
// several sizes, so each size is written by it alone and the pictures are
// then gathered under one directory.
void makeIcon(const QString& file) {
  struct Entry {
    QByteArray dirEntry;  // 16 bytes, offset to be set
    QByteArray data;
  };
  std::vector<Entry> entries;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x111115));
    p.drawRoundedRect(QRectF(0, 0, size, size), size / 5.0, size / 5.0);
    drawLens(p, QPointF(size / 2.0, size / 2.0), size * 0.34);
    p.end();
    QByteArray single;
    QBuffer buffer(&single);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    if (!writer.write(image)) fail("the ICO writer refused " + QString::number(size) + ": " + writer.errorString());
    if (single.size() < 22 || qFromLittleEndian<quint16>(single.constData() + 4) != 1) fail("unexpected ICO layout");
    const quint32 length = qFromLittleEndian<quint32>(single.constData() + 6 + 8);
    const quint32 offset = qFromLittleEndian<quint32>(single.constData() + 6 + 12);
    if (offset + length > static_cast<quint32>(single.size())) fail("unexpected ICO entry");
    entries.push_back({single.mid(6, 16), single.mid(offset, length)});
  }
  QByteArray ico(6, '\0');
  qToLittleEndian<quint16>(1, ico.data() + 2);
  qToLittleEndian<quint16>(static_cast<quint16>(entries.size()), ico.data() + 4);
  quint32 offset = 6 + 16 * static_cast<quint32>(entries.size());
  for (Entry& e : entries) {
    qToLittleEndian<quint32>(offset, e.dirEntry.data() + 12);
    ico += e.dirEntry;
    offset += static_cast<quint32>(e.data.size());
  }
  for (const Entry& e : entries) ico += e.data;
  makeParent(file);
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly) || out.write(ico) != ico.size()) fail("cannot write " + file);
}

void makeFonts(const QString& fonts, const QString& out) {
  for (const auto& weight : kWeights) {
    const QString from = fonts + "/Inter-" + weight[1] + ".otf";
    const QString to = out + "/fonts/inter_" + weight[0] + ".ttf";
    makeParent(to);
    QFile::remove(to);
    if (!QFile::copy(from, to)) fail("cannot copy " + from + " to " + to);
  }
}

void makeModule(const QString& uri, const QString& out, const QString& fonts) {
  if (uri == "Tessik.App") {
    makeFonts(fonts, out);
    makeIcon(out + "/icons/app.ico");
  }
  bool any = uri == "Tessik.App";
  for (const Picture& pic : pictures()) {
    if (uri != pic.module) continue;
    save(drawPicture(pic), out + "/" + pic.path, "png");
    any = true;
  }
  if (uri == "Tessik.Window.Onboarding") {
    for (const Clip& clip : kClips) makeClip(clip, out);
    any = true;
  }
  if (!any) fail("no files are made for " + uri);
}

// Every picture under the folders, each in a cell with its path beneath.
void makeSheet(const QString& file, const QStringList& folders) {
  struct Cell {
    QString label;
    QImage image;
  };
  std::vector<Cell> cells;
  for (const QString& folder : folders) {
    QDirIterator it(folder, {"*.png", "*.jpg", "*.svg", "*.ico"}, QDir::Files, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) files << it.next();
    files.sort();
    for (const QString& f : files) {
      QImageReader reader(f);
      QImage image = reader.read();
      if (image.isNull()) fail("cannot read " + f + ": " + reader.errorString());
      QString label = f;
      const int at = label.indexOf("/Tessik/");
      if (at >= 0) label = label.mid(at + 1);
      label.remove(QStringLiteral("/assets"));
      cells.push_back({label, image});
    }
  }
  if (cells.empty()) fail("no pictures found");
  const int cell = 200, caption = 34, columns = 8;
  const int rows = (static_cast<int>(cells.size()) + columns - 1) / columns;
  QImage sheet(columns * cell, rows * (cell + caption), QImage::Format_RGB32);
  sheet.fill(QColor(0xD9D9D9));
  QPainter p(&sheet);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QFont font(QStringLiteral("Inter"));
  font.setPixelSize(10);
  p.setFont(font);
  for (size_t i = 0; i < cells.size(); ++i) {
    const int x = static_cast<int>(i % columns) * cell;
    const int y = static_cast<int>(i / columns) * (cell + caption);
    const QRect box(x + 8, y + 8, cell - 16, cell - 16);
    QImage shown = cells[i].image;
    if (shown.width() > box.width() || shown.height() > box.height()) {
      shown = shown.scaled(box.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    p.fillRect(box, QColor(0xF4F4F4));
    p.drawImage(box.center() - QPoint(shown.width() / 2, shown.height() / 2), shown);
    p.setPen(QColor(0x111115));
    p.drawText(QRect(x + 4, y + cell, cell - 8, caption), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
               cells[i].label + QStringLiteral(" %1x%2").arg(cells[i].image.width()).arg(cells[i].image.height()));
  }
  p.end();
  save(sheet, file, "png");
}

}  // namespace

int main(int argc, char** argv) {
  // Drawing text needs a GUI application, never a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  std::optional<QString> module, out, sheet;
  QString fonts = QStringLiteral("/usr/share/fonts/opentype/inter");
  QString icons = QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
  QString portrait = QStringLiteral(TESSIK_PORTRAIT);
  QStringList folders;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--module" && hasValue) {
      module = args[++i];
    } else if (a == "--out" && hasValue) {
      out = args[++i];
    } else if (a == "--fonts" && hasValue) {
      fonts = args[++i];
    } else if (a == "--icons" && hasValue) {
      icons = args[++i];
    } else if (a == "--portrait" && hasValue) {
      portrait = args[++i];
    } else if (a == "--sheet" && hasValue) {
      sheet = args[++i];
    } else if (sheet && !a.startsWith("--")) {
      folders << a;
    } else {
      fail("unknown argument " + a);
    }
  }
  if (sheet) {
    makeSheet(*sheet, folders);
    return 0;
  }
  if (!module || !out) {
    fail(
        "usage: make_assets --module <URI> --out <folder> [--fonts <folder>] [--icons <font file>] "
        "[--portrait <picture>] | --sheet <out.png> <folder>...");
  }
  const int font = QFontDatabase::addApplicationFont(icons);
  gIconFamily = QFontDatabase::applicationFontFamilies(font).value(0);
  if (gIconFamily.isEmpty()) fail("cannot load the icon font " + icons + " (fonts-material-design-icons-iconfont)");
  QImageReader reader(portrait);
  gPortrait = reader.read();
  if (gPortrait.isNull()) fail("cannot read the portrait " + portrait + ": " + reader.errorString());
  gPortrait = gPortrait.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  makeModule(*module, *out, fonts);
  return 0;
}
