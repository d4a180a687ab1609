// animation_files DIR: writes the Lottie animations the animation keyboard
// plays over the camera picture, one <name>.json per key, each a small drawing
// of what its key shows: Material icon glyphs and lettering (their outlines
// read from the packaged fonts) with faces and bits drawn here, popping up,
// moving as their names suggest and fading out, 1.5 s at 30 frames a second on
// a 512 x 512 canvas.
#include <QGuiApplication>
#include <QPainterPath>
#include <QRawFont>
#include <QTransform>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;  // the player reads some members in the order written ("ty" first)

// Many keyframes below use fixed frame numbers up to 42, and fades run from 34 to kFrames, so a
// smaller kFrames would put keys out of order or past the end.
constexpr int kSize = 512, kFrames = 45;
// Drawings are built around the origin, and their group's position carries them to the canvas,
// usually to this centre, 256.
constexpr double kMiddle = kSize / 2.0;
constexpr double kPi = 3.14159265358979323846;

// A property without keyframes: "a" is 0 and "k" holds the plain value.
Json still(const Json& value) { return Json{{"a", 0}, {"k", value}}; }

// Keyframes {frame, value}, eased in and out, the last one held. Scalars are
// written as one-element arrays, as keyframed values are in the format.
Json moving(const std::vector<std::pair<double, Json>>& keys) {
  Json k = Json::array();
  for (size_t i = 0; i < keys.size(); ++i) {
    const Json& value = keys[i].second;
    Json key = {{"t", keys[i].first}, {"s", value.is_array() ? value : Json::array({value})}};
    // Each key carries the easing handles for the stretch to its successor, so the last one has
    // none. The handles mirror each other, which makes the halfway frame show the halfway value:
    // between {0, 0} and {12, -6}, frame 6 shows -3. Before the first key's frame a player shows
    // that key's value, and several callers rely on this by starting their keys late.
    if (i + 1 < keys.size()) {
      key["o"] = {{"x", {0.4}}, {"y", {0.0}}};
      key["i"] = {{"x", {0.6}}, {"y", {1.0}}};
    }
    k.push_back(key);
  }
  return Json{{"a", 1}, {"k", k}};
}

// Components run from 0 to 1, not to 255. The alpha written is a constant 1, and transparency goes
// into the separate opacity of the fill or the group.
struct Colour {
  double r, g, b;
  Json rgba() const { return {r, g, b, 1}; }
};

constexpr Colour kBlue{0.18, 0.48, 0.96}, kSkyBlue{0.31, 0.66, 0.94}, kYellow{1.0, 0.8, 0.2},
    kAmber{1.0, 0.76, 0.24}, kAmberEdge{0.86, 0.55, 0.12}, kFaceEdge{0.88, 0.62, 0.12}, kBrown{0.35, 0.22, 0.12},
    kRed{0.9, 0.12, 0.2}, kPink{1.0, 0.5, 0.68}, kGreen{0.2, 0.72, 0.35}, kPurple{0.56, 0.27, 0.93},
    kWhite{1, 1, 1}, kPale{1.0, 0.96, 0.75}, kGrey{0.72, 0.76, 0.8};

// "r" 1 selects the non-zero fill rule, which the holes in glyph outlines depend on. The opacity
// is in percent.
Json fill(Colour c, double opacity = 100) {
  return {{"ty", "fl"}, {"c", still(c.rgba())}, {"o", still(opacity)}, {"r", 1}};
}

// Caps and joins are round (2), so open curves such as brows and smiles end softly. The miter
// limit has no effect on round joins.
Json stroke(Colour c, double width) {
  return {{"ty", "st"}, {"c", still(c.rgba())}, {"o", still(100)}, {"w", still(width)},
          {"lc", 2},    {"lj", 2},              {"ml", 4}};
}

// Draws the strokes of its group from `from` to `to` percent of their length
// between two frames.
Json trim(double from_frame, double to_frame) {
  // The start stays at 0 while the end moves to 100, so nothing shows before from_frame. With
  // trim(10, 20) half of the line is there at frame 15. Mode 1 trims all the paths of the group at
  // the same time.
  return {{"ty", "tm"}, {"s", still(0)}, {"e", moving({{from_frame, 0}, {to_frame, 100}})}, {"o", still(0)}, {"m", 1}};
}

// w and h are full diameters, and x, y is the centre, not a corner.
Json ellipse(double w, double h, double x = 0, double y = 0) {
  return {{"ty", "el"}, {"d", 1}, {"s", still({w, h})}, {"p", still({x, y})}};
}

// Also centred on x, y. A radius of half the width gives a capsule: the fingers are 52 wide with
// radius 26.
Json rounded(double w, double h, double radius, double x = 0, double y = 0) {
  return {{"ty", "rc"}, {"d", 1}, {"s", still({w, h})}, {"p", still({x, y})}, {"r", still(radius)}};
}

// "sy" 1 asks for a star rather than a polygon. Its points alternate between the outer and the
// inner radius.
Json star(int points, double outer, double inner) {
  return {{"ty", "sr"}, {"sy", 1},           {"d", 1},           {"pt", still(points)},
          {"p", still({0, 0})},   {"r", still(0)},         {"or", still(outer)}, {"ir", still(inner)},
          {"os", still(0)},       {"is", still(0)}};
}

// A bezier path: each vertex with its incoming and outgoing handle, relative
// to the vertex as the format has them.
struct Vertex {
  // The initialisers are positional, so the incoming handle comes before the outgoing one. Handles
  // left at zero on both ends of a segment make it straight.
  double x, y, in_x = 0, in_y = 0, out_x = 0, out_y = 0;
};

// The three arrays run in parallel, one entry per vertex. When closed, the last segment uses the
// last vertex's outgoing handle and the first vertex's incoming one.
Json path(const std::vector<Vertex>& vertices, bool closed) {
  Json v = Json::array(), in = Json::array(), out = Json::array();
  for (const Vertex& p : vertices) {
    v.push_back({p.x, p.y});
    in.push_back({p.in_x, p.in_y});
    out.push_back({p.out_x, p.out_y});
  }
  return {{"ty", "sh"}, {"d", 1}, {"ks", still({{"c", closed}, {"v", v}, {"i", in}, {"o", out}})}};
}

// A smooth open curve from a to b bending through the control points c1, c2.
Json curve(double ax, double ay, double c1x, double c1y, double c2x, double c2y, double bx, double by) {
  // The control points arrive as absolute positions and are made relative to their own end. For
  // (-170, 0) to (170, 0) with controls (-60, -10) and (60, -10), the outgoing handle is (110,
  // -10) and the incoming one (-110, -10).
  return path({{ax, ay, 0, 0, c1x - ax, c1y - ay}, {bx, by, c2x - bx, c2y - by, 0, 0}}, false);
}

// The outline of `text` in `font`, scaled to `height` pixels and centred on
// the origin, as one closed path per contour (holes wind the other way, so
// the non-zero fill rule keeps them open).
std::vector<Json> outline(const QRawFont& font, const QString& text, double height) {
  QPainterPath whole;
  const QList<quint32> glyphs = font.glyphIndexesForString(text);
  const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
  // The pen gathers the advances, so each glyph is placed after the ones before it. Without it the
  // digits of "100" would lie on top of each other.
  QPointF pen;
  for (qsizetype i = 0; i < glyphs.size(); ++i) {
    whole.addPath(font.pathForGlyph(glyphs[i]).translated(pen));
    pen += advances[i];
  }
  const QRectF box = whole.boundingRect();
  // Text without an outline has a box of height 0. The factor 1 avoids the division, and the
  // result is then an empty list.
  const double k = box.height() > 0 ? height / box.height() : 1;
  // Qt applies the last call first: the box's centre moves to the origin, then everything is
  // scaled about it. With a box 200 high and a height of 300, k is 1.5, and a point 40 above the
  // centre ends at y = -60.
  const QPainterPath shape = QTransform().scale(k, k).translate(-box.center().x(), -box.center().y()).map(whole);

  std::vector<Json> contours;
  std::vector<Vertex> points;
  // Ends the contour collected in `points` and starts an empty one. It also runs at the very first
  // move, when there is nothing collected, and both size tests then leave it without effect.
  const auto finish = [&] {
    if (points.size() > 1 && std::abs(points.back().x - points.front().x) < 1e-6 &&
        std::abs(points.back().y - points.front().y) < 1e-6) {
      // The last segment's incoming handle sits on the duplicate end point. It must move to the
      // first vertex before the duplicate goes, or a curved closing segment would lose its shape.
      points.front().in_x = points.back().in_x;  // the contour's closing point is its first
      points.front().in_y = points.back().in_y;
      points.pop_back();
    }
    // Counted after the duplicate is removed, so a contour left with one or two vertices is
    // dropped.
    if (points.size() > 2) contours.push_back(path(points, true));
    points.clear();
  };
  for (int i = 0; i < shape.elementCount(); ++i) {
    const QPainterPath::Element e = shape.elementAt(i);
    if (e.isMoveTo()) {
      finish();
      points.push_back({e.x, e.y});
    } else if (e.isLineTo()) {
      points.push_back({e.x, e.y});
    } else if (e.isCurveTo() && i + 2 < shape.elementCount()) {
      const QPainterPath::Element c2 = shape.elementAt(i + 1), end = shape.elementAt(i + 2);
      // Qt stores a cubic curve as three elements: first control point, second control point, end.
      // The first control belongs to the vertex already collected, so it is filled in there; the
      // second becomes the incoming handle of the new end vertex.
      points.back().out_x = e.x - points.back().x;
      points.back().out_y = e.y - points.back().y;
      points.push_back({end.x, end.y, c2.x - end.x, c2.y - end.y});
      // Steps over the two data elements just used; the loop's own increment passes the first.
      i += 2;
    }
  }
  // No move follows the last contour, so it has to be ended here.
  finish();
  return contours;
}

// Ends the whole program with status 1 when no contour comes out. main builds every animation
// before it opens the first file, so such a failure leaves nothing half written.
std::vector<Json> glyph(const QRawFont& icons, char16_t codepoint, double height) {
  std::vector<Json> contours = outline(icons, QString(QChar(codepoint)), height);
  if (contours.empty()) {
    std::fprintf(stderr, "animation_files: the icon font has no glyph U+%04X\n", static_cast<unsigned>(codepoint));
    std::exit(1);
  }
  return contours;
}

constexpr char16_t kThumbUp = 0xe8dc, kPanTool = 0xe925, kFavorite = 0xe87d, kCheckCircle = 0xe86c,
                   kWaterDrop = 0xe798;

// A group's own transform. Position, anchor, scale (percent), rotation
// (degrees) and opacity (percent), each still or moving.
struct Place {
  // The defaults change nothing. The anchor is the point, in the group's own coordinates, that
  // lands on the position and about which the group turns and scales. Designated initialisers such
  // as Place{.p, .a, .r} need the fields to keep this order.
  Json p = still({0, 0}), a = still({0, 0}), s = still({100, 100}), r = still(0), o = still(100);
};

Json at(double x, double y) { return still({x, y}); }

// The transform is appended as the last item, where the format expects it. Among the items, an
// earlier one is drawn over a later one, and a paint applies to the shapes listed before it.
Json group(const std::string& name, std::vector<Json> items, const Place& place = {}) {
  items.push_back({{"ty", "tr"}, {"p", place.p}, {"a", place.a}, {"s", place.s}, {"r", place.r}, {"o", place.o},
                   {"sk", still(0)}, {"sa", still(0)}});
  return {{"ty", "gr"}, {"nm", name}, {"it", items}};
}

// The paints follow the shapes they colour. In {stroke, fill} the stroke comes first and so lies
// over the fill's edge.
std::vector<Json> with(std::vector<Json> shapes, std::initializer_list<Json> paints) {
  for (const Json& paint : paints) shapes.push_back(paint);
  return shapes;
}

// The entrance every key shares: the drawing pops up from nothing with a
// little overshoot, holds, and fades while it grows a touch at the end, so
// the picture comes back without a jump.
Place popping(double x = kMiddle, double y = kMiddle) {
  // Callers take this as a base and replace single fields. A new scale replaces the whole
  // entrance, so it must bring its own pop, while the fade stays unless the opacity is replaced
  // too.
  Place place;
  place.p = at(x, y);
  place.s = moving({{0, {0, 0}}, {7, {114, 114}}, {11, {94, 94}}, {15, {102, 102}}, {18, {100, 100}},
                    {34, {100, 100}}, {kFrames, {110, 110}}});
  place.o = moving({{0, 60}, {4, 100}, {34, 100}, {kFrames, 0}});
  return place;
}

// One layer of shapes over the whole animation; the earlier a layer in the
// file, the higher it is drawn.
Json layer(int index, const std::string& name, std::vector<Json> shapes) {
  // The layer's own transform stands still, with three components per vector. All movement is in
  // the groups inside it, whose coordinates are therefore canvas pixels.
  const Json transform = {{"o", still(100)}, {"r", still(0)}, {"p", still({0, 0, 0})}, {"a", still({0, 0, 0})},
                          {"s", still({100, 100, 100})}};
  return {{"ddd", 0}, {"ind", index},     {"ty", 4},  {"nm", name}, {"sr", 1}, {"ao", 0},   {"ip", 0},
          {"op", kFrames}, {"st", 0}, {"bm", 0}, {"ks", transform}, {"shapes", shapes}};
}

Json animation(const std::string& name, const std::vector<Json>& shapes_top_first) {
  Json layers = Json::array();
  int index = 1;
  // Each top-level group gets a layer of its own, numbered from 1, so the order of the vector is
  // the stacking order, topmost first.
  for (const Json& top : shapes_top_first) layers.push_back(layer(index++, name + " " + top.value("nm", ""), {top}));
  return {{"v", "5.5.2"}, {"fr", 30}, {"ip", 0}, {"op", kFrames}, {"w", kSize}, {"h", kSize},
          {"nm", name}, {"ddd", 0}, {"assets", Json::array()}, {"layers", layers}};
}

// Short strokes around a centre that shoot out and vanish: the marks of a
// clap, a pop or a sparkle. `angles` in degrees, 0 = right, clockwise.
Json burst(const std::string& name, double x, double y, const std::vector<double>& angles, double from_radius,
           double to_radius, double length, Colour colour, double start_frame) {
  std::vector<Json> rays;
  for (double angle : angles) {
    const double c = std::cos(angle * kPi / 180), s = std::sin(angle * kPi / 180);
    rays.push_back(path({{from_radius * c, from_radius * s}, {(from_radius + length) * c, (from_radius + length) * s}},
                        false));
  }
  rays.push_back(stroke(colour, 12));
  Place place;
  place.p = at(x, y);
  // The rays move outwards by scaling the group, so their length and width grow as well. From 150
  // to 200 the factor is 133 percent, and a ray of 34 ends about 45 long. from_radius must not be
  // 0.
  const double grow = to_radius / from_radius * 100;
  place.s = moving({{start_frame, {60, 60}}, {start_frame + 8, {grow, grow}}});
  // Hidden until start_frame, fully visible one frame later and gone after nine. The latest clap
  // starts at 29 and is over at 38, before the animation ends.
  place.o = moving({{0, 0}, {start_frame, 0}, {start_frame + 1, 100}, {start_frame + 5, 100}, {start_frame + 9, 0}});
  return group(name, rays, place);
}

// A four-pointed twinkle that flashes once, centred at x, y.
Json sparkle(const std::string& name, double x, double y, double size, Colour colour, double start_frame) {
  Place place;
  place.p = at(x, y);
  // Full size six frames after the start and gone after fourteen. The latest start in use, 22,
  // ends at 36. A start of 0 would put two keys on one frame.
  place.s = moving({{0, {0, 0}}, {start_frame, {0, 0}}, {start_frame + 6, {100, 100}}, {start_frame + 14, {0, 0}}});
  place.r = moving({{start_frame, 0}, {start_frame + 14, 90}});
  return group(name, {star(4, size, size * 0.3), fill(colour)}, place);
}

// The round yellow face the face keys share, its features drawn over it.
Json face(const std::string& name, std::vector<Json> features, Place place) {
  // The features go first and the disc last, which keeps them on top. Their coordinates count from
  // the centre of the disc, whose radius is 180.
  std::vector<Json> items = std::move(features);
  items.push_back(group("disc", {ellipse(360, 360), stroke(kFaceEdge, 8), fill(kYellow)}));
  return group(name, items, place);
}

Json eye(double x, double y) { return group("eye", {ellipse(36, 50, x, y), fill(kBrown)}); }

// One brown stroke appended at the end paints all the curves of the group.
Json features(const std::string& name, std::vector<Json> strokes, double width) {
  strokes.push_back(stroke(kBrown, width));
  return group(name, strokes);
}

// A face that sways from side to side.
Place swaying(double degrees) {
  // Keeps the pop and the fade and adds only the turning: for 6 degrees it goes -6, 6, -3 and back
  // to 0. Positive angles turn clockwise.
  Place place = popping();
  place.r = moving({{0, 0}, {12, -degrees}, {24, degrees}, {36, -degrees / 2}, {kFrames, 0}});
  return place;
}

Json thumbs_up(const QRawFont& icons) {
  Place thumb = popping(kMiddle, kMiddle + 10);
  thumb.a = at(0, 80);  // turns about the wrist
  // The anchor is 80 below the glyph's centre, so a position of kMiddle + 90 puts that centre at
  // kMiddle + 10. From frame 18 the thumb rises by 40.
  thumb.p = moving({{0, {kMiddle, kMiddle + 90}}, {18, {kMiddle, kMiddle + 90}}, {kFrames, {kMiddle, kMiddle + 50}}});
  thumb.r = moving({{0, -40}, {9, 10}, {15, -4}, {20, 0}, {26, -6}, {32, 0}});
  Place halo = popping();
  // Spreads from behind the thumb, being last in the list. Its group opacity multiplies the fill's
  // 70 percent: 80 percent at frame 6 shows as 56.
  halo.s = moving({{0, {20, 20}}, {14, {100, 100}}, {kFrames, {120, 120}}});
  halo.o = moving({{0, 0}, {6, 80}, {30, 60}, {kFrames, 0}});
  return animation("thumbs_up",
                   {burst("rays", kMiddle, kMiddle - 20, {-150, -120, -90, -60, -30}, 150, 200, 34, kAmber, 8),
                    sparkle("sparkle left", 130, 170, 34, kPale, 12), sparkle("sparkle right", 390, 150, 26, kPale, 18),
                    group("thumb", with(glyph(icons, kThumbUp, 300), {stroke(kWhite, 6), fill(kBlue)}), thumb),
                    group("halo", {ellipse(400, 400), fill({0.86, 0.93, 1.0}, 70)}, halo)});
}

Json clapping_hands(const QRawFont& icons) {
  // The hands meet on frames 9, 19 and 29 and part in between.
  const auto hand = [&](const std::string& name, double side) {
    // `side` is 1 for the right hand and -1 for the left, and mirrors both the offsets and the
    // angles: at frame 14 the hands stand at x 356 and 156. The glyph's own mirroring sits in an
    // inner group, so the pop's scale can be the same for both hands.
    Place place = popping();
    place.a = at(0, 60);
    place.p = moving({{0, {kMiddle + side * 40, kMiddle + 60}},
                      {9, {kMiddle + side * 52, kMiddle + 60}},
                      {14, {kMiddle + side * 100, kMiddle + 60}},
                      {19, {kMiddle + side * 52, kMiddle + 60}},
                      {24, {kMiddle + side * 100, kMiddle + 60}},
                      {29, {kMiddle + side * 52, kMiddle + 60}},
                      {kFrames, {kMiddle + side * 60, kMiddle + 40}}});
    place.r = moving({{0, side * 20}, {9, side * 14}, {14, side * 32}, {19, side * 14}, {24, side * 32}, {29, side * 14}});
    const std::vector<Json> palm = with(glyph(icons, kPanTool, 250), {stroke(kAmberEdge, 7), fill(kAmber)});
    // The left hand is the right one seen in a mirror.
    return group(name, {group("palm", palm, Place{.s = still({-side * 100, 100})})}, place);
  };
  std::vector<Json> shapes;
  // These frames must match the meeting keys in `hand`, or the marks would flash while the hands
  // are apart. The bursts are added before the hands and so lie over them.
  for (double frame : {9, 19, 29}) {
    shapes.push_back(burst("clap left", kMiddle - 20, 150, {-170, -145, -120}, 70, 130, 30, kAmberEdge, frame));
    shapes.push_back(burst("clap right", kMiddle + 20, 150, {-60, -35, -10}, 70, 130, 30, kAmberEdge, frame));
  }
  shapes.push_back(hand("right hand", 1));
  shapes.push_back(hand("left hand", -1));
  return animation("clapping_hands", shapes);
}

Json ok_hand(const QRawFont& icons) {
  // Palm with three raised fingers and the thumb and forefinger in a ring.
  const auto finger = [](double x, double y, double length, double degrees) {
    // x, y: where it leaves the palm, which it turns about.
    return group("finger", {rounded(52, length, 26), stroke(kAmberEdge, 6), fill(kAmber)},
                 Place{.p = at(x, y), .a = at(0, length / 2 - 26), .r = still(degrees)});
  };
  // The ring is a 38 wide stroke over a 50 wide one, which leaves an edge of 6 on either side. A
  // finger's anchor is the centre of its lower rounded end: for length 170 that is 59 below its
  // middle, so the finger turns about the spot where it meets the palm. The palm is last and lies
  // behind the fingers.
  const std::vector<Json> hand_parts = {
      group("ring", {ellipse(118, 118, -62, -50), stroke(kAmber, 38)}),
      group("ring edge", {ellipse(118, 118, -62, -50), stroke(kAmberEdge, 50)}),
      finger(0, -20, 170, -6),
      finger(52, -10, 160, 6),
      finger(100, 10, 130, 18),
      group("palm", {rounded(190, 170, 70, 20, 40), stroke(kAmberEdge, 6), fill(kAmber)}),
  };
  Place hand = popping(kMiddle + 10, kMiddle + 140);
  // With the position 140 below the middle and the anchor at 120, the waving leaves the wrist in
  // place while the fingers swing widest.
  hand.a = at(20, 120);  // waves about the wrist
  hand.r = moving({{0, -20}, {10, 8}, {18, -8}, {26, 6}, {34, 0}});
  Place check;
  check.p = at(kMiddle + 140, kMiddle - 140);
  // Waits until frame 12, when the hand has popped up, then makes its own small overshoot.
  check.s = moving({{0, {0, 0}}, {12, {0, 0}}, {18, {120, 120}}, {22, {100, 100}}, {34, {100, 100}}, {kFrames, {130, 130}}});
  // With no key before 34, the mark keeps full opacity until then and fades together with the
  // hand.
  check.o = moving({{34, 100}, {kFrames, 0}});
  return animation("ok_hand", {group("check", with(glyph(icons, kCheckCircle, 120), {stroke(kWhite, 6), fill(kGreen)}), check),
                               sparkle("sparkle", kMiddle - 170, kMiddle - 130, 30, kPale, 16),
                               group("hand", hand_parts, hand)});
}

Json red_heart(const QRawFont& icons) {
  Place heart = popping();
  // Replaces the shared scale to add a second beat, 112 percent at frame 28. The fade still comes
  // from popping.
  heart.s = moving({{0, {0, 0}}, {7, {116, 116}}, {11, {94, 94}}, {15, {108, 108}}, {19, {100, 100}}, {25, {100, 100}},
                    {28, {112, 112}}, {32, {100, 100}}, {36, {100, 100}}, {kFrames, {120, 120}}});
  // A small heart that rises from y 360 to 70 in 22 frames, drifting sideways by `tilt` and
  // turning by half of it. The left one starts at 14, moves from x 100 to 70 while it turns to -15
  // degrees, and is gone at 36. A start above 23 would run past the last frame.
  const auto little = [&](const std::string& name, double x, double start, double tilt) {
    Place place;
    place.p = moving({{start, {x, 360}}, {start + 22, {x + tilt, 70}}});
    place.s = moving({{0, {0, 0}}, {start, {0, 0}}, {start + 6, {100, 100}}});
    place.r = moving({{start, 0}, {start + 22, tilt / 2}});
    place.o = moving({{start + 12, 100}, {start + 22, 0}});
    return group(name, with(glyph(icons, kFavorite, 70), {fill(kPink)}), place);
  };
  return animation("red_heart",
                   {sparkle("sparkle 1", 140, 150, 36, kPale, 9), sparkle("sparkle 2", 380, 120, 28, kPale, 15),
                    sparkle("sparkle 3", 400, 360, 32, kPale, 21), little("little left", 100, 14, -30),
                    little("little right", 412, 20, 40),
                    group("heart", {group("shine", {ellipse(50, 34, -70, -64), fill(kWhite, 55)},
                                          Place{.r = still(-35)}),
                                    group("shape", with(glyph(icons, kFavorite, 300), {fill(kRed)}))},
                          heart)});
}

Json hundred_points(const QRawFont& letters) {
  Place number = popping(kMiddle, kMiddle - 20);
  // Settles at a tilt of -4 degrees, shakes between frames 22 and 30 and returns to -4, the tilt
  // the two lines share.
  number.r = moving({{0, -30}, {10, -4}, {22, -4}, {24, -10}, {26, 2}, {28, -8}, {30, -4}});
  // Used by both lines, so they are drawn together between frames 10 and 20; only their places
  // differ.
  const std::vector<Json> underline = {curve(-170, 0, -60, -10, 60, -10, 170, 0), stroke(kRed, 22), trim(10, 20)};
  Place first = popping(kMiddle, kMiddle + 110);
  first.r = still(-4);
  Place second = popping(kMiddle + 10, kMiddle + 150);
  second.r = still(-4);
  // The constant 90 percent replaces the pop, and makes the second line a little shorter and
  // thinner than the first.
  second.s = moving({{0, {90, 90}}, {34, {90, 90}}, {kFrames, {100, 100}}});
  return animation("hundred_points",
                   {burst("pop", kMiddle, kMiddle - 20, {-160, -120, -60, -20, 20, 160}, 190, 240, 30, kAmber, 14),
                    group("number", with(outline(letters, QStringLiteral("100"), 170), {stroke(kWhite, 8), fill(kRed)}),
                          number),
                    group("first line", underline, first), group("second line", underline, second)});
}

Json crying_face(const QRawFont& icons) {
  const std::vector<Json> sad = {
      features("brows", {curve(-110, -90, -90, -100, -60, -115, -40, -130), curve(110, -90, 90, -100, 60, -115, 40, -130)}, 12),
      features("mouth", {curve(-70, 100, -40, 60, 40, 60, 70, 100)}, 14),
      eye(-60, -30), eye(60, -30)};
  // Falls 160 pixels in 18 frames, stretching to 80 by 120 percent and fading over the last six.
  // The tears are separate groups and not part of the face, so they drop straight while it sways.
  // The third starts at 24 and ends at 42, inside the animation.
  const auto tear = [&](const std::string& name, double x, double start) {
    Place place;
    place.p = moving({{start, {x, kMiddle + 10}}, {start + 18, {x - 8, kMiddle + 170}}});
    place.s = moving({{0, {0, 0}}, {start, {0, 0}}, {start + 5, {100, 100}}, {start + 18, {80, 120}}});
    place.o = moving({{start + 12, 100}, {start + 18, 0}});
    return group(name, with(glyph(icons, kWaterDrop, 80), {stroke(kWhite, 5), fill(kSkyBlue)}), place);
  };
  return animation("crying_face", {tear("tear 1", kMiddle - 62, 8), tear("tear 2", kMiddle + 62, 16),
                                   tear("tear 3", kMiddle - 62, 24), face("face", sad, swaying(6))});
}

Json smiling_face_with_heart_eyes(const QRawFont& icons) {
  // Beats twice, with peaks 4 and 18 frames after first_beat. The right eye starts at 12, peaks at
  // 16 and 30 and is back to normal at 34, where the face begins to fade. The position counts from
  // the face's centre.
  const auto heart_eye = [&](double x, double first_beat) {
    Place place;
    place.p = at(x, -30);
    place.s = moving({{0, {100, 100}}, {first_beat, {100, 100}}, {first_beat + 4, {130, 130}},
                      {first_beat + 8, {100, 100}}, {first_beat + 14, {100, 100}}, {first_beat + 18, {130, 130}},
                      {first_beat + 22, {100, 100}}});
    return group("heart eye", with(glyph(icons, kFavorite, 100), {stroke(kWhite, 5), fill(kRed)}), place);
  };
  const std::vector<Json> smitten = {
      heart_eye(-68, 10), heart_eye(68, 12),
      group("mouth", {path({{-100, 50, 0, 0, 0, 0}, {100, 50, 0, 0, 0, 90}, {-100, 50, 0, 90, 0, 0}}, true),
                      fill(kBrown)}),
      group("teeth", {rounded(170, 22, 8, 0, 60), fill(kWhite)})};
  Place bobbing = popping();
  // Replaces only the position, so that the face floats while the pop and the fade go on as
  // shared.
  bobbing.p = moving({{0, {kMiddle, kMiddle}}, {18, {kMiddle, kMiddle - 14}}, {30, {kMiddle, kMiddle + 6}},
                      {kFrames, {kMiddle, kMiddle - 10}}});
  bobbing.r = moving({{0, 0}, {18, -8}, {34, 6}});
  return animation("smiling_face_with_heart_eyes",
                   {sparkle("sparkle left", 100, 130, 32, kPink, 14), sparkle("sparkle right", 420, 140, 28, kPink, 22),
                    face("face", smitten, bobbing)});
}

Json partying_face() {
  const std::vector<Json> happy = {
      features("eyes", {curve(-95, -20, -80, -60, -40, -60, -25, -20), curve(25, -20, 40, -60, 80, -60, 95, -20)}, 14),
      features("smile", {curve(-95, 55, -50, 120, 50, 120, 95, 55)}, 14),
      group("cheek", {ellipse(50, 30, -120, 40), fill(kPink, 60)}),
      group("cheek", {ellipse(50, 30, 120, 40), fill(kPink, 60)})};
  const std::vector<Json> hat_parts = {
      group("dots", {ellipse(20, 20, -16, 0), ellipse(20, 20, 18, 34), ellipse(16, 16, 0, -46), fill(kYellow)}),
      group("tip", {ellipse(36, 36, 0, -96), fill(kPink)}),
      group("cone", {path({{0, -95}, {55, 60}, {-55, 60}}, true), stroke(kWhite, 6), fill(kPurple)})};
  Place hat;  // drops onto the head
  // These positions count from the face's centre, because the hat is placed among the features. It
  // therefore pops, tilts and fades with the head.
  hat.p = moving({{0, {-110, -260}}, {8, {-110, -260}}, {16, {-95, -120}}, {20, {-95, -130}}});
  hat.r = moving({{8, -60}, {16, -24}, {20, -30}, {30, -18}, {40, -28}});
  std::vector<Json> shapes;
  const Colour colours[] = {kRed, kBlue, kGreen, kYellow, kPink, kPurple, kSkyBlue, kAmber};
  constexpr int kPieces = 16;
  // Everything about a piece follows from its number, so each run writes the same scatter. For i =
  // 5 the angle is 112.5 + 16 = 128.5 degrees, the reach 210 and the start frame 6, which throws
  // it to about (125, 420).
  for (int i = 0; i < kPieces; ++i) {
    // Confetti thrown out all around from behind the face, then falling.
    const double angle = (i * 360.0 / kPieces + 8 * (i % 3)) * kPi / 180;
    const double reach = 170 + 40 * (i % 4);
    const double start = 6 + (i % 5);
    const double x = kMiddle + reach * std::cos(angle), y = kMiddle + reach * std::sin(angle);
    Place place;
    // After twelve frames of flight a piece sinks by 60 and drifts 10 to the side, odd ones to the
    // right and even ones to the left.
    place.p = moving({{start, {kMiddle, kMiddle}}, {start + 12, {x, y}}, {kFrames, {x + 10 * ((i % 2) ? 1 : -1), y + 60}}});
    place.r = moving({{start, 0}, {kFrames, (i % 2 ? 1 : -1) * (180 + 30 * i)}});
    place.s = moving({{0, {0, 0}}, {start, {0, 0}}, {start + 4, {100, 100}}});
    place.o = moving({{34, 100}, {kFrames, 0}});
    // Every third piece is a disc, the others are strips, on which the turning shows.
    const Json piece = i % 3 == 0 ? ellipse(20, 20) : rounded(14, 30, 4);
    // The 8 is the length of `colours` and must change with it.
    shapes.push_back(group("confetti", {piece, fill(colours[i % 8])}, place));
  }
  std::vector<Json> with_hat = happy;
  // At the front of the features, so the hat covers the face and its disc.
  with_hat.insert(with_hat.begin(), group("hat", hat_parts, hat));
  Place tilted = popping();
  tilted.r = moving({{0, 0}, {14, 10}, {26, -6}, {38, 8}});
  // Splits the confetti: pieces 0 to 7 come before the face and are drawn over it, 8 to 15 behind
  // it.
  shapes.insert(shapes.begin() + kPieces / 2, face("face", with_hat, tilted));
  return animation("partying_face", shapes);
}

Json mask() {
  // The order stacks the pleats on the mask and the mask over the ends of the straps.
  const std::vector<Json> masked = {
      group("pleats", {curve(-90, 50, -30, 40, 30, 40, 90, 50), curve(-90, 90, -30, 80, 30, 80, 90, 90), stroke(kGrey, 6)}),
      group("mask", {rounded(230, 140, 46, 0, 70), stroke(kGrey, 6), fill(kWhite)}),
      group("straps", {curve(-115, 30, -150, 10, -160, -20, -170, -40), curve(115, 30, 150, 10, 160, -20, 170, -40),
                       curve(-115, 110, -150, 100, -170, 80, -178, 60), curve(115, 110, 150, 100, 170, 80, 178, 60),
                       stroke(kWhite, 8)}),
      features("brows", {curve(-95, -95, -80, -105, -50, -105, -30, -95), curve(30, -95, 50, -105, 80, -105, 95, -95)}, 10),
      eye(-60, -40), eye(60, -40)};
  Place coughing = popping(kMiddle, kMiddle + 150);
  // The position is also 150 below the middle, so the face's centre still rests at kMiddle while
  // it turns and squashes about the chin.
  coughing.a = at(0, 150);  // rocks on its chin
  // After the shared entrance, the face squashes at frame 24 to 104 percent wide and 94 high, the
  // frame on which the cough's burst starts.
  coughing.s = moving({{0, {0, 0}}, {7, {114, 114}}, {11, {94, 94}}, {15, {102, 102}}, {18, {100, 100}}, {22, {100, 100}},
                       {24, {104, 94}}, {27, {98, 103}}, {30, {100, 100}}, {34, {100, 100}}, {kFrames, {110, 110}}});
  coughing.r = moving({{0, 0}, {22, 0}, {24, -6}, {28, 4}, {32, 0}});
  return animation("mask", {burst("cough", kMiddle + 160, kMiddle + 60, {-20, 10, 40}, 40, 90, 24, kGrey, 24),
                            face("face", masked, coughing)});
}

QRawFont open_font(const char* file) {
  // The size of 256 does not set how large anything is drawn, since `outline` scales to the height
  // asked for. An unreadable font is reported here and returned invalid, for main to test.
  QRawFont font(QString::fromUtf8(file), 256);
  if (!font.isValid()) std::fprintf(stderr, "animation_files: cannot read the font %s\n", file);
  return font;
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage ends with status 2, a font, glyph or write failure with 1. DIR must exist already,
  // because opening a file does not create it.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  // Must come before the application object, which chooses its platform plugin as it is
  // constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");  // the fonts need Qt's font engine, not a display
  QGuiApplication app(argc, argv);
  const QRawFont icons = open_font(TESSIK_ICON_FONT), letters = open_font(TESSIK_LETTER_FONT);
  // Tested only after both fonts were tried, so a run with two unreadable fonts reports both.
  if (!icons.isValid() || !letters.isValid()) return 1;
  const std::vector<Json> all = {
      clapping_hands(icons), thumbs_up(icons),           ok_hand(icons),
      red_heart(icons),      hundred_points(letters),    crying_face(icons),
      smiling_face_with_heart_eyes(icons), partying_face(), mask(),
  };
  for (const Json& one : all) {
    // The animation's name is also its file name, so renaming one in its builder renames the file.
    const std::string path = std::string(argv[1]) + "/" + one["nm"].get<std::string>() + ".json";
    std::ofstream out(path);
    out << one.dump() << '\n';
    // A failed open leaves the stream in an error state, so this test covers it too. The run stops
    // at the first failure, and files written before it stay.
    if (!out) {
      std::fprintf(stderr, "animation_files: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
