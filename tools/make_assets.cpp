// make_assets: draws the interface's pictures, clips and icon and copies its
// fonts at build time, so that no picture is kept in the repository. Every
// picture is a plain placeholder of our own: a shape with the file's role
// written in it, drawn at twice the size the interface shows it. The clips
// are a few seconds of frames drawn here and encoded by ffmpeg (H.264).
//
//   make_assets --module <URI> --out <folder> [--fonts <folder>]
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
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QStringList>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

enum class Shape { Box, Round, Arrow, Tick, Star, StarLine, Plus, Minus, Warning, Banner };

struct Picture {
  const char* module;
  const char* path;
  int width;   // as the interface shows it, in device-independent pixels
  int height;
  Shape shape;
  unsigned rgb;
  const char* role;  // written into the picture
};

// Sizes the interface shows each picture at; where no window fixes one, a
// size that suits the place it is used in.
const Picture kPictures[] = {
    {"Tessik.Utils", "images/tessik.png", 45, 7, Shape::Banner, 0x111115, "TESSIK"},
    {"Tessik.Utils", "images/star.png", 28, 28, Shape::Star, 0x111115, "star"},
    {"Tessik.Utils", "images/star_line.png", 28, 28, Shape::StarLine, 0x7B7B83, "star"},
    {"Tessik.Utils", "images/dropdown.png", 8, 5, Shape::Arrow, 0x7B7B83, ""},
    {"Tessik.Utils", "images/calendar.png", 16, 16, Shape::Box, 0x4489F2, "cal"},
    {"Tessik.Utils", "images/mail.png", 12, 12, Shape::Box, 0x111115, "mail"},
    {"Tessik.Controls", "images/add.png", 16, 16, Shape::Plus, 0x111115, ""},
    {"Tessik.Controls", "images/subtract.png", 16, 16, Shape::Minus, 0x111115, ""},
    {"Tessik.Controls", "images/cameraman/top.png", 42, 24, Shape::Round, 0x111115, "top"},
    {"Tessik.Controls", "images/cameraman/middle.png", 42, 24, Shape::Round, 0x111115, "middle"},
    {"Tessik.Controls", "images/cameraman/bottom.png", 42, 24, Shape::Round, 0x111115, "bottom"},
    {"Tessik.Window.LeftPanel", "images/info.png", 10, 10, Shape::Round, 0x4489F2, "i"},
    // Shown rasterised at four times its size.
    {"Tessik.Window.LeftPanel", "images/back_arrow_left.png", 40, 16, Shape::Arrow, 0x111115, ""},
    {"Tessik.Window.Main", "images/play.png", 14, 14, Shape::Arrow, 0xFFFFFF, ""},
    {"Tessik.Window.Main", "images/color-card.png", 9, 13, Shape::Box, 0x111115, "card"},
    {"Tessik.Window.Main", "images/mail.png", 12, 12, Shape::Box, 0x111115, "mail"},
    {"Tessik.Window.Main", "images/setting_40x40.png", 20, 20, Shape::Round, 0x111115, "set"},
    {"Tessik.Window.Main", "images/setting_32x32.png", 16, 16, Shape::Round, 0x111115, "set"},
    {"Tessik.Window.Main", "images/mirror_32x32.png", 16, 16, Shape::Arrow, 0x111115, ""},
    {"Tessik.Window.Main", "images/zoom-in_32x32.png", 16, 16, Shape::Plus, 0x111115, ""},
    {"Tessik.Window.Main", "images/zoom-out_32x32.png", 16, 16, Shape::Minus, 0x111115, ""},
    {"Tessik.Window.Main", "images/arrow_up.png", 16, 16, Shape::Arrow, 0x111115, ""},
    {"Tessik.Window.Main", "images/dropdown.png", 20, 20, Shape::Arrow, 0xFEFEFE, ""},
    {"Tessik.Window.Main", "images/download.png", 14, 14, Shape::Arrow, 0x111115, ""},
    // A background the window writes its own label over: no role text of its own.
    {"Tessik.Window.Main", "images/preview_button_background.png", 42, 577, Shape::Box, 0xE8E8E8, ""},
    {"Tessik.Window.Main", "images/plus_guide.png", 280, 165, Shape::Box, 0x4489F2, "camera selection"},
    {"Tessik.Window.Main", "images/plus_guide/zoom.png", 20, 20, Shape::Round, 0x4489F2, "call 1"},
    {"Tessik.Window.Main", "images/plus_guide/meet.png", 20, 20, Shape::Round, 0x5AC47D, "call 2"},
    {"Tessik.Window.Main", "images/plus_guide/teams.png", 20, 20, Shape::Round, 0x7B68C8, "call 3"},
    {"Tessik.Window.Main", "images/presets/default.png", 72, 72, Shape::Box, 0x7B7B83, "default"},
    {"Tessik.Window.Main", "images/presets/warm.png", 72, 72, Shape::Box, 0xF08B2D, "warm"},
    {"Tessik.Window.Main", "images/presets/cool.png", 72, 72, Shape::Box, 0x00B9C5, "cool"},
    {"Tessik.Window.Main", "images/presets/window.png", 72, 72, Shape::Box, 0xFFD12E, "window"},
    {"Tessik.Window.Main", "images/presets/closeup.png", 72, 72, Shape::Box, 0xEB6B63, "close-up"},
    {"Tessik.Window.Main", "images/presets/natural.png", 72, 72, Shape::Box, 0x5AC47D, "natural"},
    {"Tessik.Window.Onboarding", "images/left_arrow.png", 21, 9, Shape::Arrow, 0x111115, ""},
    {"Tessik.Window.Onboarding", "images/back_arrow.png", 8, 20, Shape::Arrow, 0x111115, ""},
    {"Tessik.Window.Onboarding", "images/generic_cam.png", 40, 40, Shape::Round, 0x7B7B83, "webcam"},
    {"Tessik.Window.Onboarding", "images/prev_cam/builtin.png", 40, 40, Shape::Round, 0x4489F2, "built-in"},
    {"Tessik.Window.Onboarding", "images/prev_cam/dslr.png", 40, 40, Shape::Round, 0x4489F2, "DSLR"},
    {"Tessik.Window.Onboarding", "images/prev_cam/elgato_facecam.png", 40, 40, Shape::Round, 0x4489F2, "cam A"},
    {"Tessik.Window.Onboarding", "images/prev_cam/logitech_brio.png", 40, 40, Shape::Round, 0x4489F2, "cam B"},
    {"Tessik.Window.Onboarding", "images/prev_cam/logitech_c920.png", 40, 40, Shape::Round, 0x4489F2, "cam C"},
    {"Tessik.Window.Onboarding", "images/prev_cam/logitech_streamcam.png", 40, 40, Shape::Round, 0x4489F2, "cam D"},
    {"Tessik.Window.Onboarding", "images/prev_cam/razer_kiyo.png", 40, 40, Shape::Round, 0x4489F2, "cam E"},
    {"Tessik.Window.Onboarding", "images/place/home.png", 40, 40, Shape::Round, 0x5AC47D, "home"},
    {"Tessik.Window.Onboarding", "images/place/company.png", 40, 40, Shape::Round, 0x5AC47D, "office"},
    {"Tessik.Window.Onboarding", "images/place/sofa.png", 40, 40, Shape::Round, 0x5AC47D, "sofa"},
    {"Tessik.Window.Onboarding", "images/place/mobile.png", 40, 40, Shape::Round, 0x5AC47D, "mobile"},
    {"Tessik.Window.Onboarding", "images/light/ring_light.png", 40, 40, Shape::Round, 0xFFD12E, "ring"},
    {"Tessik.Window.Onboarding", "images/light/desk_lamp.png", 40, 40, Shape::Round, 0xFFD12E, "lamp"},
    {"Tessik.Window.Onboarding", "images/light/ceiling_light.png", 40, 40, Shape::Round, 0xFFD12E, "ceiling"},
    {"Tessik.Window.Onboarding", "images/light/window.png", 40, 40, Shape::Round, 0xFFD12E, "window"},
    {"Tessik.Window.Onboarding", "images/purpose/meeting.png", 40, 40, Shape::Round, 0xEB6B63, "meeting"},
    {"Tessik.Window.Onboarding", "images/purpose/creation.png", 40, 40, Shape::Round, 0xEB6B63, "creation"},
    {"Tessik.Window.Onboarding", "images/purpose/pencil_ruler.png", 40, 40, Shape::Round, 0xEB6B63, "lecture"},
    {"Tessik.Window.Onboarding", "images/purpose/chart.png", 40, 40, Shape::Round, 0xEB6B63, "sales"},
    {"Tessik.Window.Onboarding", "images/purpose/team.png", 40, 40, Shape::Round, 0xEB6B63, "team"},
    {"Tessik.Window.Onboarding", "images/system_ext/allow.png", 200, 120, Shape::Box, 0xE8E8E8, "allow"},
    {"Tessik.Window.Onboarding", "images/system_ext/allow_ventura.png", 200, 120, Shape::Box, 0xE8E8E8, "allow (new)"},
    {"Tessik.Window.Onboarding", "images/system_ext/unlock.png", 200, 120, Shape::Box, 0xE8E8E8, "unlock"},
    {"Tessik.Window.Onboarding", "images/system_ext/password_ventura.png", 200, 120, Shape::Box, 0xE8E8E8, "password"},
    {"Tessik.Window.Onboarding", "images/system_ext/security.png", 200, 120, Shape::Box, 0xE8E8E8, "security"},
    {"Tessik.Window.Onboarding", "images/system_ext/security_ventura.png", 200, 120, Shape::Box, 0xE8E8E8, "security (new)"},
    {"Tessik.Window.Setting", "images/tessik_grey.png", 391, 100, Shape::Box, 0xE8E8E8, "Tessik camera"},
    {"Tessik.Window.Setting", "images/warning.png", 18, 18, Shape::Warning, 0xFFD12E, ""},
    {"Tessik.Window.Setting", "images/upload.png", 15, 14, Shape::Arrow, 0xFFFFFF, ""},
    {"Tessik.Window.Setting", "images/close.png", 10, 10, Shape::Round, 0x7B7B83, "x"},
    {"Tessik.Window.Setting", "images/pages/general.png", 20, 20, Shape::Round, 0x111115, "gen"},
    {"Tessik.Window.Setting", "images/pages/advance.png", 20, 20, Shape::Round, 0x111115, "adv"},
    {"Tessik.Window.Setting", "images/pages/notification.png", 20, 20, Shape::Round, 0x111115, "note"},
    {"Tessik.Window.Setting", "images/pages/updates.png", 20, 20, Shape::Round, 0x111115, "upd"},
    {"Tessik.Window.Setting", "images/pages/badge.png", 20, 20, Shape::Round, 0x111115, "badge"},
    {"Tessik.Window.Setting", "images/pages/camera.png", 20, 20, Shape::Round, 0x111115, "cam"},
    {"Tessik.Window.Setting", "images/firmware/warning.png", 18, 18, Shape::Warning, 0xFFD12E, ""},
    {"Tessik.Window.Setting", "images/firmware/cam_off.png", 45, 45, Shape::Round, 0xEB6B63, "cam off"},
    {"Tessik.Window.Setting", "images/firmware/mic_off.png", 45, 45, Shape::Round, 0xEB6B63, "mic off"},
    {"Tessik.Window.Setting", "images/firmware/up.png", 8, 5, Shape::Arrow, 0x111115, ""},
    {"Tessik.Window.Setting", "images/firmware/down.png", 8, 5, Shape::Arrow, 0x111115, ""},
    {"Tessik.Window.Setting", "images/firmware/condition_passed.png", 45, 45, Shape::Tick, 0x5AC47D, ""},
    {"Tessik.Window.Others", "images/warning_big.png", 48, 48, Shape::Warning, 0xFFD12E, ""},
    {"Tessik.Window.Others", "images/referral/twitter.png", 36, 36, Shape::Round, 0x111115, "share 1"},
    {"Tessik.Window.Others", "images/referral/facebook.png", 36, 36, Shape::Round, 0x4489F2, "share 2"},
    {"Tessik.Window.Others", "images/referral/linkedin.png", 36, 36, Shape::Round, 0x2D6FB7, "share 3"},
    {"Tessik.Window.Others", "images/referral/copy.png", 16, 16, Shape::Box, 0x111115, "copy"},
};

struct Clip {
  const char* name;  // video/<name>.mp4 and video/<name>.jpg; a still only when !withClip
  bool withClip;
  unsigned rgb;
  const char* role;
};

const Clip kClips[] = {
    {"assembly", true, 0x4489F2, "assembly"},   {"cover", true, 0x5AC47D, "lens cover"},
    {"connect", true, 0xF08B2D, "connect"},     {"permissions", true, 0x7B68C8, "permissions"},
    {"raw", true, 0x111115, "RAW camera"},      {"raw_limit", true, 0xEB6B63, "one app at a time"},
    {"plus", true, 0x00B9C5, "Plus camera"},    {"plus_many", false, 0x00B9C5, "many apps"},
};

// Big enough for the largest place a clip is shown (340 x 191 and 271 x 203)
// at twice its size; even, as H.264 wants.
constexpr int kClipWidth = 768;
constexpr int kClipHeight = 432;
constexpr int kClipFps = 24;
constexpr int kClipSeconds = 3;

const char* const kWeights[][2] = {
    {"thin", "Thin"},     {"extralight", "ExtraLight"}, {"light", "Light"},
    {"regular", "Regular"}, {"medium", "Medium"},       {"semibold", "SemiBold"},
    {"bold", "Bold"},     {"extrabold", "ExtraBold"},   {"black", "Black"},
};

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

QPainterPath starPath(const QRectF& r) {
  QPainterPath path;
  const QPointF c = r.center();
  const double outer = std::min(r.width(), r.height()) / 2;
  for (int i = 0; i < 10; ++i) {
    const double radius = i % 2 ? outer * 0.45 : outer;
    const double angle = -M_PI / 2 + i * M_PI / 5;
    const QPointF p(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
    i ? path.lineTo(p) : path.moveTo(p);
  }
  path.closeSubpath();
  return path;
}

// Writes `text` as large as fits into `box`, in a colour that reads on `fill`.
void writeRole(QPainter& p, const QRectF& box, const QString& text, const QColor& fill) {
  if (text.isEmpty() || box.height() < 8) return;
  QFont font(QStringLiteral("Inter"));
  font.setWeight(QFont::DemiBold);
  double size = box.height() * 0.5;
  for (; size > 4; size *= 0.9) {
    font.setPixelSize(static_cast<int>(size));
    if (QFontMetricsF(font).horizontalAdvance(text) <= box.width() * 0.9) break;
  }
  font.setPixelSize(std::max(4, static_cast<int>(size)));
  p.setFont(font);
  p.setPen(fill.lightnessF() > 0.6 ? QColor(0x111115) : QColor(0xFEFEFE));
  p.drawText(box, Qt::AlignCenter, text);
}

QImage drawPicture(const Picture& pic) {
  QImage image(pic.width * 2, pic.height * 2, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor color(pic.rgb);
  const QRectF r = QRectF(image.rect()).adjusted(1, 1, -1, -1);
  const double line = std::max(1.5, std::min(r.width(), r.height()) / 8);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  switch (pic.shape) {
    case Shape::Box:
    case Shape::Banner:
      p.drawRoundedRect(r, std::min(r.width(), r.height()) / 6, std::min(r.width(), r.height()) / 6);
      break;
    case Shape::Round:
      if (std::abs(r.width() - r.height()) < 2) {
        p.drawEllipse(r);
      } else {
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
      }
      break;
    case Shape::Arrow: {
      // Points towards the right or downwards, whichever the picture is long in.
      QPolygonF arrow;
      if (r.width() >= r.height()) {
        arrow << r.topLeft() << QPointF(r.right(), r.center().y()) << r.bottomLeft();
      } else {
        arrow << r.topLeft() << r.topRight() << QPointF(r.center().x(), r.bottom());
      }
      p.drawPolygon(arrow);
      break;
    }
    case Shape::Tick: {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      QPolygonF tick;
      tick << QPointF(r.left() + r.width() * 0.15, r.center().y())
           << QPointF(r.left() + r.width() * 0.4, r.bottom() - r.height() * 0.2)
           << QPointF(r.right() - r.width() * 0.1, r.top() + r.height() * 0.2);
      p.drawPolyline(tick);
      break;
    }
    case Shape::Star:
      p.drawPath(starPath(r));
      break;
    case Shape::StarLine:
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(color, line / 2));
      p.drawPath(starPath(r.adjusted(line / 2, line / 2, -line / 2, -line / 2)));
      break;
    case Shape::Plus:
    case Shape::Minus: {
      const QRectF bar(r.left(), r.center().y() - line / 2, r.width(), line);
      p.drawRoundedRect(bar, line / 2, line / 2);
      if (pic.shape == Shape::Plus) {
        p.drawRoundedRect(QRectF(r.center().x() - line / 2, r.top(), line, r.height()), line / 2, line / 2);
      }
      break;
    }
    case Shape::Warning: {
      QPolygonF triangle;
      triangle << QPointF(r.center().x(), r.top()) << r.bottomRight() << r.bottomLeft();
      p.drawPolygon(triangle);
      writeRole(p, r.adjusted(0, r.height() * 0.3, 0, 0), QStringLiteral("!"), color);
      break;
    }
  }
  if (pic.shape != Shape::Warning) writeRole(p, r, QString::fromUtf8(pic.role), color);
  return image;
}

// One frame of a clip: a gradient in the clip's colour, its role, a ball that
// crosses the picture once per clip and the frame number.
QImage drawFrame(const Clip& clip, int frame, int frames) {
  QImage image(kClipWidth, kClipHeight, QImage::Format_RGB888);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor base(clip.rgb);
  QLinearGradient gradient(0, 0, kClipWidth, kClipHeight);
  gradient.setColorAt(0, base.lighter(150));
  gradient.setColorAt(1, base.darker(150));
  p.fillRect(image.rect(), gradient);
  const double t = frames > 1 ? static_cast<double>(frame) / (frames - 1) : 0;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 180));
  p.drawEllipse(QPointF(60 + t * (kClipWidth - 120), kClipHeight * 0.75), 36, 36);
  writeRole(p, QRectF(0, kClipHeight * 0.15, kClipWidth, kClipHeight * 0.35), QString::fromUtf8(clip.role),
            base.darker(150));
  QFont small(QStringLiteral("Inter"));
  small.setPixelSize(20);
  p.setFont(small);
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, kClipWidth - 16, kClipHeight - 12), Qt::AlignRight | Qt::AlignBottom,
             QStringLiteral("frame %1").arg(frame));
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
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-y", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                QStringLiteral("%1x%2").arg(kClipWidth).arg(kClipHeight), "-r", QString::number(kClipFps), "-i",
                "-", "-c:v", "libx264", "-preset", "veryfast", "-crf", "32", "-pix_fmt", "yuv420p", "-movflags",
                "+faststart", "-an", file});
  if (!ffmpeg.waitForStarted(30000)) fail("cannot start ffmpeg: " + ffmpeg.errorString());
  for (int i = 0; i < frames; ++i) {
    const QImage frame = drawFrame(clip, i, frames);
    for (int y = 0; y < frame.height(); ++y) {
      ffmpeg.write(reinterpret_cast<const char*>(frame.constScanLine(y)), frame.width() * 3);
    }
    if (!ffmpeg.waitForBytesWritten(30000) && ffmpeg.bytesToWrite() > 0) fail("ffmpeg stopped reading " + file);
  }
  ffmpeg.closeWriteChannel();
  if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
    fail("ffmpeg failed on " + file);
  }
}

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
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x4489F2), std::max(1.0, size / 10.0)));
    p.drawEllipse(QPointF(size / 2.0, size / 2.0), size * 0.28, size * 0.28);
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
  for (const Picture& pic : kPictures) {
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
  } else if (module && out) {
    makeModule(*module, *out, fonts);
  } else {
    fail("usage: make_assets --module <URI> --out <folder> [--fonts <folder>] | --sheet <out.png> <folder>...");
  }
  return 0;
}
