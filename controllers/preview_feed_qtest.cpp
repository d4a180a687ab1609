// The preview's frame feed over a scripted reader and a real QVideoSink: what
// reaches the sink (read back through bytesPerLine), when the reader is made
// and asked, the sink and bus properties, and the failure log.
#include <QGuiApplication>
#include <QSignalSpy>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

#include "bus/event.h"
#include "bus/qt/pubsub_service.h"
#include "controllers/preview_feed.h"
#include "image/plain/image.h"
#include "pipeline/vcam/server.h"
#include "platform/vandrel/vandrel_testapi.h"

using Tessik::Preview::FrameReader;
using Tessik::Preview::VcamHandler;
using Tessik::Preview::kFrameCodeARGB;
using Tessik::Preview::kFrameCodeNV12;

namespace {

// An image that owns its bytes; planes filled with a pattern that differs per
// plane, row and column, so a shear or a misplaced plane shows.
class OwnedImage : public image::Image {
 public:
  // The byte count is separate from stride and height, so an image can report more, or less, than
  // it really holds. An NV12 image needs this: it reports a stride of 6 w but holds 1.5 w h bytes.
  OwnedImage(uint32_t code, uint32_t w, uint32_t h, int64_t stride, size_t bytes)
      : code_(code), w_(w), h_(h), stride_(stride), bytes_(bytes, 0) {}
  // The interface hands out a writable pointer from a const method, hence the cast. The pointer
  // stays good as long as the vector is not resized through bytes().
  uint8_t* data() const override { return const_cast<uint8_t*>(bytes_.data()); }
  int64_t stride() const override { return stride_; }
  uint32_t format() const override { return code_; }
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  uint32_t code_, w_, h_;
  int64_t stride_;
  std::vector<uint8_t> bytes_;
};

// The sum wraps at 256. Without the last term, columns 256 apart would look alike, since 7 * 256
// is a multiple of 256; with it, column 0 of row 0 in plane 0 gives 0 and column 256 gives 13, so
// a shift by 256 bytes shows too.
uint8_t pattern(int plane, int64_t row, int64_t col) {
  return static_cast<uint8_t>(plane * 101 + row * 31 + col * 7 + (col >> 8) * 13);
}

// Laid out as the shared frame memory hands them over: ARGB rows at `stride`
// (4 w unless given); NV12 luma then chroma at stride w, reporting the
// memory's nominal stride of 6 w unless given.
std::shared_ptr<OwnedImage> makeImage(uint32_t code, int w, int h, int64_t stride = 0) {
  if (code == kFrameCodeNV12) {
    const int64_t s = stride != 0 ? stride : int64_t{w} * 6;
    // The size comes from the width, not from the reported stride, because the planes are packed:
    // 1280x720 takes 921600 luma and 460800 chroma bytes. An odd height rounds the chroma rows
    // down, 361 to 180.
    const size_t bytes = size_t(w) * h + size_t(w) * (h / 2);
    auto img = std::make_shared<OwnedImage>(code, w, h, s, bytes);
    for (int64_t r = 0; r < h; ++r)
      for (int64_t c = 0; c < w; ++c) img->bytes()[r * w + c] = pattern(0, r, c);
    // A chroma row is w bytes, w / 2 pairs, and starts right behind the luma plane at offset w *
    // h.
    for (int64_t r = 0; r < h / 2; ++r)
      for (int64_t c = 0; c < w; ++c) img->bytes()[int64_t{w} * h + r * w + c] = pattern(1, r, c);
    return img;
  }
  const int64_t s = stride != 0 ? stride : int64_t{w} * 4;
  // Clamping at zero before the cast keeps a negative stride or height from turning into an
  // enormous size_t.
  auto img = std::make_shared<OwnedImage>(code, w, h, s, size_t(std::max<int64_t>(s, 0)) * size_t(std::max(h, 0)));
  // The fill stops at the shorter of stride and row. With width 641 and stride 2560 a full row of
  // 2564 bytes would run 4 bytes past the buffer on the last row; with stride 2600 the 36 padding
  // bytes stay zero.
  for (int64_t r = 0; r < h; ++r)
    for (int64_t c = 0; c < std::min<int64_t>(s, int64_t{w} * 4); ++c) img->bytes()[r * s + c] = pattern(0, r, c);
  return img;
}

// What the reader does, shared by every reader the factory makes.
struct Script {
  // Answer and Reject settle the promise inside getFrame, so a tick has its whole effect before it
  // returns. Late leaves the promise open until the test settles it.
  enum class Mode { Answer, Reject, Late };
  Mode mode = Mode::Answer;
  std::shared_ptr<image::Image> image;  // the answer (may be empty)
  std::string error;
  int made = 0;
  int calls = 0;
  // Weak, so that the list does not keep a reader alive and a test can see when the feed lets go
  // of one.
  std::vector<std::weak_ptr<FrameReader>> readers;
  // Holds one promise: the next late call replaces it.
  std::shared_ptr<vcam::FramePromise> held;  // a late answer, settled by the test
};

class ScriptedReader : public FrameReader {
 public:
  // The script is borrowed and must outlive the readers, so the tests declare it before the feed.
  explicit ScriptedReader(Script* script) : script_(script) {}
  void getFrame(const std::shared_ptr<vcam::FramePromise>& promise) override {
    ++script_->calls;
    switch (script_->mode) {
      case Script::Mode::Answer: promise->resolve(script_->image); break;
      case Script::Mode::Reject: promise->reject(script_->error); break;
      case Script::Mode::Late: script_->held = promise; break;
    }
  }

 private:
  Script* script_;
};

// The returned factory counts what it makes, which lets a test tell a new reader at an enable from
// a reused one.
Tessik::Preview::FrameReaderFactory factory(Script* script) {
  return [script] {
    auto reader = std::make_shared<ScriptedReader>(script);
    ++script->made;
    script->readers.push_back(reader);
    return reader;
  };
}

// Every frame the sink was given.
struct SinkSpy {
  // The connection captures this object's address, so a SinkSpy has to stay where it was built.
  // The stored frames are handles sharing the delivered pixels, not deep copies.
  QVideoSink sink;
  std::vector<QVideoFrame> frames;
  SinkSpy() {
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, [this](const QVideoFrame& f) { frames.push_back(f); });
  }
};

// Compares a delivered frame with the image it came from, row by row at the
// frame's bytesPerLine; returns the number of image bytes compared.
int64_t compareFrame(QVideoFrame frame, const OwnedImage& img) {
  // The frame is taken by value because map() is not const; the copy shares the same pixels. A
  // frame that cannot be mapped gives -1, which no expected byte count equals.
  if (!frame.map(QVideoFrame::ReadOnly)) return -1;
  const int64_t w = img.width(), h = img.height();
  int64_t compared = 0;
  bool same = true;
  // The first differing row clears the shared flag, which ends this loop and keeps a later plane
  // from being compared at all. The count then no longer matters, because the result becomes -1.
  auto plane = [&](int p, int64_t rows, int64_t rowBytes, const uint8_t* src, int64_t stride) {
    const uint8_t* dst = frame.bits(p);
    const int64_t line = frame.bytesPerLine(p);
    for (int64_t r = 0; r < rows && same; ++r) {
      // The bounds are checked before the comparison, so a plane mapped too small is reported as a
      // mismatch instead of being read past its end.
      if (r * line + rowBytes > frame.mappedBytes(p)) same = false;
      else same = std::memcmp(dst + r * line, src + r * stride, size_t(rowBytes)) == 0;
      compared += rowBytes;
    }
  };
  if (img.format() == kFrameCodeNV12) {
    // Both NV12 planes are read at stride w. The image's own stride() is the nominal 6 w and would
    // land in the wrong rows.
    plane(0, h, w, img.data(), w);
    plane(1, h / 2, w, img.data() + w * h, w);
  } else {
    plane(0, h, w * 4, img.data(), img.stride());
  }
  frame.unmap();
  return same ? compared : -1;
}

}  // namespace

// Qt Test runs the private slots in order of declaration, and a slot named with _data fills the
// table for the slot it is named after. Most tests call tick() themselves, so the number of reads
// is exact and needs no waiting.
class PreviewFeedTest : public QObject {
  Q_OBJECT

  std::shared_ptr<Event::Endpoint> qt_;
  std::unique_ptr<Tessik::Pubsub::Service> service_;

  static void deliver(const std::string& topic, const std::string& event, const nlohmann::json& data) {
    Event::publish("backend", topic, event, data);
  }

 private Q_SLOTS:
  void initTestCase() {
    qt_ = Event::Endpoint::create("qt_app");
    service_ = std::make_unique<Tessik::Pubsub::Service>(qt_, nullptr);
    auto center = Event::Center::instance();
    center->started.store(true);
    center->dispatch();
  }
  void cleanupTestCase() {
    service_.reset();
    Event::Center::instance()->started.store(false);
  }

  void imagesReachTheSink_data() {
    QTest::addColumn<uint>("code");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<qint64>("stride");  // 0: as the frame memory reports it
    QTest::addColumn<qint64>("bytes");   // image bytes the sink shows; 0: nothing delivered
    // The expected count is every visible byte: 1280 * 720 * 3 / 2 for NV12, w * h * 4 for ARGB.
    QTest::newRow("NV12 720p") << uint(kFrameCodeNV12) << 1280 << 720 << qint64(0) << qint64(1382400);
    QTest::newRow("NV12 1080p") << uint(kFrameCodeNV12) << 1920 << 1080 << qint64(0) << qint64(3110400);
    // The frame may pad its lines beyond such a width, so a copy of the plane in one piece could
    // shear the picture; the copy has to go row by row.
    QTest::newRow("NV12 1366x768") << uint(kFrameCodeNV12) << 1366 << 768 << qint64(0) << qint64(1573632);
    QTest::newRow("NV12 642x360") << uint(kFrameCodeNV12) << 642 << 360 << qint64(0) << qint64(346680);
    QTest::newRow("ARGB 720p") << uint(kFrameCodeARGB) << 1280 << 720 << qint64(0) << qint64(3686400);
    QTest::newRow("ARGB 641x361") << uint(kFrameCodeARGB) << 641 << 361 << qint64(0) << qint64(925604);
    // The same count as without padding: the source advances 2600 bytes a row, but 2564 of them
    // are copied.
    QTest::newRow("ARGB padded rows") << uint(kFrameCodeARGB) << 641 << 361 << qint64(2600) << qint64(925604);
    QTest::newRow("never written 0x0 code 0") << 0u << 0 << 0 << qint64(0) << qint64(0);
    QTest::newRow("NV12 0x0") << uint(kFrameCodeNV12) << 0 << 0 << qint64(0) << qint64(0);
    QTest::newRow("unknown code") << 0x12345678u << 64 << 64 << qint64(256) << qint64(0);
    // A row of 641 pixels needs 2564 bytes, 4 more than this stride.
    QTest::newRow("ARGB stride too small") << uint(kFrameCodeARGB) << 641 << 361 << qint64(2560) << qint64(0);
    // No whole chroma pair for the last column; Qt's chroma plane for an odd
    // height has (h + 1) / 2 rows when h % 4 == 1 and (h - 1) / 2 when 3.
    QTest::newRow("NV12 odd width") << uint(kFrameCodeNV12) << 641 << 360 << qint64(0) << qint64(0);
    QTest::newRow("NV12 odd height 361") << uint(kFrameCodeNV12) << 640 << 361 << qint64(0) << qint64(0);
    QTest::newRow("NV12 odd height 363") << uint(kFrameCodeNV12) << 640 << 363 << qint64(0) << qint64(0);
    // The buffer does hold both planes, but its own account is 640 * 360 = 230400 bytes while the
    // copy would read 345600. The refusal rests on what the image reports.
    QTest::newRow("NV12 holding luma only") << uint(kFrameCodeNV12) << 640 << 360 << qint64(640) << qint64(0);
    // The width is stored unsigned as 4294967292; copyToVideoFrame casts it back to -4 and refuses
    // it.
    QTest::newRow("ARGB negative width") << uint(kFrameCodeARGB) << -4 << 16 << qint64(64) << qint64(0);
  }
  void imagesReachTheSink() {
    QFETCH(uint, code);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(qint64, stride);
    QFETCH(qint64, bytes);
    Script script;
    // Sizes that are not positive bypass makeImage, whose size arithmetic expects real dimensions.
    // The 64 bytes make data() non-null, so the refusal is due to the size or the code and not to
    // a missing buffer.
    auto img = w > 0 && h > 0 ? makeImage(code, w, h, stride)
                              : std::make_shared<OwnedImage>(code, uint32_t(w), uint32_t(h), stride, 64);
    script.image = img;
    VcamHandler feed(nullptr, factory(&script));
    SinkSpy spy;
    feed.setVideoSink(&spy.sink);
    feed.setEnabled(true);
    // Enabling started the timer, but no event loop runs here, so this is the one read, and a
    // refused image is asked for just like a good one.
    feed.tick();
    QCOMPARE(script.calls, 1);
    if (bytes == 0) {
      QCOMPARE(spy.frames.size(), size_t(0));
      return;
    }
    QCOMPARE(spy.frames.size(), size_t(1));
    const QVideoFrame& frame = spy.frames[0];
    QCOMPARE(frame.size(), QSize(w, h));
    QCOMPARE(frame.pixelFormat(), code == kFrameCodeNV12 ? QVideoFrameFormat::Format_NV12
                                                         : QVideoFrameFormat::Format_ARGB8888);
    QCOMPARE(compareFrame(frame, *img), bytes);
  }

  // Halves of two colours, so that a misplaced plane, row or half shows.
  void scaledToTheViewSize_data() {
    QTest::addColumn<uint>("code");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QSize>("frame");
    const uint nv12 = kFrameCodeNV12, argb = kFrameCodeARGB;
    // The view is first rounded down to even. 1920 / 872 and 1080 / 490 both give the whole factor
    // 2, so the planes are averaged to half size, 960x540 for luma, and then resized bilinearly.
    QTest::newRow("NV12 1080p in the preview box") << nv12 << QSize(1920, 1080) << QSize(873, 491) << QSize(872, 490);
    // Here the averaged plane already has the final size and is copied without a second resize.
    QTest::newRow("NV12 1080p at half") << nv12 << QSize(1920, 1080) << QSize(960, 540) << QSize(960, 540);
    QTest::newRow("NV12 4K in the preview box") << nv12 << QSize(3840, 2160) << QSize(873, 491) << QSize(872, 490);
    QTest::newRow("NV12 720p in the half box") << nv12 << QSize(1280, 720) << QSize(437, 246) << QSize(436, 246);
    // 1280 / 872 gives factor 1, so this row takes the purely bilinear path.
    QTest::newRow("NV12 720p in the preview box") << nv12 << QSize(1280, 720) << QSize(873, 491) << QSize(872, 490);
    QTest::newRow("NV12 smaller than the view") << nv12 << QSize(640, 360) << QSize(873, 491) << QSize(640, 360);
    // Width and height are limited independently: the width shrinks to 600 while the height stays
    // 720. The feed does not preserve the aspect ratio; the view size has to carry it.
    QTest::newRow("NV12 narrower view only") << nv12 << QSize(1280, 720) << QSize(600, 2000) << QSize(600, 720);
    // A default QSize is -1 by -1, and a dimension that is not positive sets no limit.
    QTest::newRow("NV12 no view") << nv12 << QSize(1280, 720) << QSize() << QSize(1280, 720);
    // ARGB has no chroma pairs, so the odd 873x491 is kept as it is.
    QTest::newRow("ARGB 720p in the preview box") << argb << QSize(1280, 720) << QSize(873, 491) << QSize(873, 491);
    QTest::newRow("ARGB 1080p at a third") << argb << QSize(1920, 1080) << QSize(640, 360) << QSize(640, 360);
  }
  void scaledToTheViewSize() {
    QFETCH(uint, code);
    QFETCH(QSize, image);
    QFETCH(QSize, view);
    QFETCH(QSize, frame);
    const int w = image.width(), h = image.height();
    auto img = makeImage(code, w, h);
    auto& bytes = img->bytes();
    const uint8_t argbLeft[4] = {255, 10, 20, 30}, argbRight[4] = {255, 200, 100, 50};
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        const bool left = c < w / 2;
        if (code == kFrameCodeNV12) {
          bytes[size_t(r) * w + c] = left ? 30 : 220;
          // Even bytes are the first of a pair and odd ones the second, giving 90, 160 on the left
          // and 200, 60 on the right. Swapped bytes within a pair would show as well as swapped
          // halves.
          if (r < h / 2) bytes[size_t(w) * h + size_t(r) * w + c] = (c & 1) ? (left ? 160 : 60) : (left ? 90 : 200);
        } else {
          std::memcpy(&bytes[size_t(r) * w * 4 + size_t(c) * 4], left ? argbLeft : argbRight, 4);
        }
      }
    }
    Script script;
    script.image = img;
    VcamHandler feed(nullptr, factory(&script));
    QSignalSpy viewChanged(&feed, &VcamHandler::viewSizeChanged);
    feed.setViewSize(view);
    feed.setViewSize(view);
    // The second, equal call emits nothing. An unset view equals the initial value, so even the
    // first call is silent then.
    QCOMPARE(viewChanged.count(), view.isEmpty() ? 0 : 1);
    SinkSpy spy;
    feed.setVideoSink(&spy.sink);
    feed.setEnabled(true);
    feed.tick();
    QCOMPARE(spy.frames.size(), size_t(1));
    QVideoFrame got = spy.frames[0];
    QCOMPARE(got.size(), frame);
    QVERIFY(got.map(QVideoFrame::ReadOnly));
    const int fw = frame.width(), fh = frame.height();
    // Away from the edge between the halves every pixel keeps its half's value.
    for (int r : {0, fh / 2, fh - 1}) {
      // Columns at the edge mix both halves when scaled, so the samples keep 4 pixels away: for a
      // width of 872 they are 432 and 440 around the edge at 436. In chroma that is still 2 pairs
      // on either side.
      for (int c : {0, fw / 4, fw / 2 - 4, fw / 2 + 4, fw * 3 / 4, fw - 1}) {
        const bool left = c < fw / 2;
        if (code == kFrameCodeNV12) {
          QCOMPARE(int(got.bits(0)[r * got.bytesPerLine(0) + c]), left ? 30 : 220);
          // Halving and doubling the column finds the start of its pair: column 871 belongs to
          // pair 435, at byte 870.
          const uint8_t* pair = got.bits(1) + (r / 2) * got.bytesPerLine(1) + (c / 2) * 2;
          QCOMPARE(int(pair[0]), left ? 90 : 200);
          QCOMPARE(int(pair[1]), left ? 160 : 60);
        } else {
          QVERIFY(std::memcmp(got.bits(0) + r * got.bytesPerLine(0) + c * 4, left ? argbLeft : argbRight, 4) == 0);
        }
      }
    }
    got.unmap();
  }

  // Each committed frame is read and delivered once; an enable starts over
  // with the newest one.
  void sharedMemoryFramesAreDeliveredOnce() {
    // The process id keeps test programs running at the same time from sharing one mapping.
    const std::string name = "TessikFMO_preview_feed_qtest_" + std::to_string(::getpid());
    dshow::Server server(name);
    QVERIFY(server.has_view());
    auto commit = [&](uint8_t fill) {
      vcam::BufferView buffer = server.GetBuffer(kFrameCodeNV12, 64, 32);
      QVERIFY(buffer);
      std::memset(buffer.data, fill, 64 * 32 * 3 / 2);
      server.Commit();
    };
    VcamHandler feed(nullptr, Tessik::Preview::sharedMemoryReaders(name));
    SinkSpy spy;
    feed.setVideoSink(&spy.sink);
    feed.setEnabled(true);
    feed.tick();
    QCOMPARE(spy.frames.size(), size_t(0));  // nothing committed yet
    auto firstLuma = [&](size_t i) {
      // Works on a copy of the handle because map() is not const. A failed map gives -1, which no
      // luma byte can be.
      QVideoFrame f = spy.frames.at(i);
      if (!f.map(QVideoFrame::ReadOnly)) return -1;
      const int v = f.bits(0)[0];
      f.unmap();
      return v;
    };
    commit(7);
    feed.tick();
    feed.tick();
    feed.tick();
    QCOMPARE(spy.frames.size(), size_t(1));
    QCOMPARE(firstLuma(0), 7);
    // Two commits between ticks: the reader gives the newest frame, so 8 is skipped and not
    // queued.
    commit(8);
    commit(9);
    feed.tick();
    feed.tick();
    QCOMPARE(spy.frames.size(), size_t(2));
    QCOMPARE(firstLuma(1), 9);
    // The new enable makes a new reader that has shown nothing yet, so frame 9 comes once more
    // although the writer committed nothing in between.
    feed.setEnabled(false);
    feed.setEnabled(true);
    feed.tick();
    feed.tick();
    QCOMPARE(spy.frames.size(), size_t(3));
    QCOMPARE(firstLuma(2), 9);
  }

  void emptyAnswerDeliversNothing() {
    // The script's image stays an empty pointer, which is how a reader says that there is no newer
    // frame.
    Script script;
    VcamHandler feed(nullptr, factory(&script));
    SinkSpy spy;
    feed.setVideoSink(&spy.sink);
    feed.setEnabled(true);
    feed.tick();
    QCOMPARE(script.calls, 1);
    QCOMPARE(spy.frames.size(), size_t(0));
  }

  // The feed keeps no frame number: a reader that answers with the same
  // picture again has it shown again (the shared memory's reader does not).
  void sameFrameIsDeliveredAgain() {
    Script script;
    auto img = makeImage(kFrameCodeNV12, 64, 32);
    script.image = img;
    VcamHandler feed(nullptr, factory(&script));
    SinkSpy spy;
    feed.setVideoSink(&spy.sink);
    feed.setEnabled(true);
    feed.tick();
    feed.tick();
    QCOMPARE(spy.frames.size(), size_t(2));
    // QVideoFrame compares handles, not pixels. If the feed wrote into one frame again and again,
    // the picture a sink still holds would change under it.
    QVERIFY(spy.frames[0] != spy.frames[1]);  // a new frame each time
    QCOMPARE(compareFrame(spy.frames[1], *img), qint64(64 * 32 * 3 / 2));
  }

  void withoutSinkTicksDoNothing() {
    Script script;
    script.image = makeImage(kFrameCodeNV12, 16, 16);
    VcamHandler feed(nullptr, factory(&script));
    feed.setEnabled(true);
    feed.tick();
    // The sink is checked before the reader, so a frame is not used up while nothing can show it.
    QCOMPARE(script.calls, 0);
    auto sink = std::make_unique<QVideoSink>();
    feed.setVideoSink(sink.get());
    feed.tick();
    QCOMPARE(script.calls, 1);
    // Destroying the sink clears the feed's QPointer without a call to setVideoSink; the timer
    // keeps running and its ticks return early.
    sink.reset();
    QCOMPARE(feed.videoSink(), nullptr);
    feed.tick();
    QCOMPARE(script.calls, 1);
    QVERIFY(feed.polling());
  }

  void unansweredReaderIsNotAskedAgain() {
    Script script;
    script.mode = Script::Mode::Late;
    auto img = makeImage(kFrameCodeARGB, 8, 8);
    VcamHandler feed(nullptr, factory(&script));
    SinkSpy spy;
    feed.setVideoSink(&spy.sink);
    feed.setEnabled(true);
    feed.tick();
    // The first promise is still open, so this tick returns before it reaches the reader.
    feed.tick();
    QCOMPARE(script.calls, 1);
    // Settling delivers the frame and also clears the pending mark, which is what lets the next
    // tick ask again.
    script.held->resolve(img);
    QCOMPARE(spy.frames.size(), size_t(1));
    feed.tick();
    QCOMPARE(script.calls, 2);
  }

  void lateAnswerAfterTheFeedIsGone() {
    Script script;
    script.mode = Script::Mode::Late;
    SinkSpy spy;
    {
      VcamHandler feed(nullptr, factory(&script));
      feed.setVideoSink(&spy.sink);
      feed.setEnabled(true);
      feed.tick();
    }
    // The promise outlives the feed here. Its callbacks hold a QPointer to the feed, find it null
    // and do nothing, for a resolve as for a reject.
    script.held->resolve(makeImage(kFrameCodeARGB, 8, 8));
    script.held->reject("cant open file mapping");
    QCOMPARE(spy.frames.size(), size_t(0));
  }

  void pollRunsOnlyWhileEnabled() {
    Script script;
    VcamHandler feed(nullptr, factory(&script));
    QSignalSpy changed(&feed, &VcamHandler::enabledChanged);
    QSignalSpy fromQml(&feed, &VcamHandler::enabledChangedFromQml);
    QVERIFY(!feed.polling());
    feed.setEnabled(true);
    // Writing the value it already has emits no signal and makes no second reader.
    feed.setEnabled(true);
    QCOMPARE(script.made, 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(fromQml.count(), 1);
    QVERIFY(feed.polling());
    feed.setEnabled(false);
    QVERIFY(!feed.polling());
    QCOMPARE(script.made, 1);
    QVERIFY(!script.readers[0].expired());  // kept while idle
    feed.assignEnabled(true);               // the controller's write: no FromQml
    // On, off and on again make three changes; the last went through assignEnabled, so QML's
    // signal stays at two.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(fromQml.count(), 2);
    QCOMPARE(script.made, 2);
    // The assignment at the new enable drops the last reference to the first reader.
    QVERIFY(script.readers[0].expired());
    QCOMPARE(feed.reader(), script.readers[1].lock());
    QVERIFY(feed.polling());
  }

  void timerDrivesTicks() {
    Script script;
    script.image = makeImage(kFrameCodeNV12, 16, 16);
    VcamHandler feed(nullptr, factory(&script));
    SinkSpy spy;
    feed.setVideoSink(&spy.sink);
    feed.setEnabled(true);
    // The waiting macro runs the event loop, so here the feed's own timer makes the reads.
    QTRY_VERIFY_WITH_TIMEOUT(spy.frames.size() >= 3, 10000);
    feed.setEnabled(false);
    const int calls = script.calls;
    // 30 ms would hold several 5 ms polls if the timer were still running.
    QTest::qWait(30);
    QCOMPARE(script.calls, calls);
  }

  void videoSinkChangesOnlyWhenItDiffers() {
    VcamHandler feed(nullptr, [] { return nullptr; });
    QSignalSpy spy(&feed, &VcamHandler::videoSinkChanged);
    feed.setVideoSink(nullptr);
    QCOMPARE(spy.count(), 0);
    QVideoSink a;
    feed.setVideoSink(&a);
    feed.setVideoSink(&a);
    QCOMPARE(spy.count(), 1);
    auto b = std::make_unique<QVideoSink>();
    feed.setVideoSink(b.get());
    QCOMPARE(spy.count(), 2);
    b.reset();
    // The pointer already reads as null after the destruction, so null against null is no change.
    feed.setVideoSink(nullptr);  // a destroyed sink counts as none
    QCOMPARE(spy.count(), 2);
    feed.setVideoSink(&a);
    QCOMPARE(spy.count(), 3);
    QCOMPARE(feed.videoSink(), &a);
  }

  void vcamUsedFollowsBooleansOnly() {
    VcamHandler feed(nullptr, [] { return nullptr; });
    feed.initPubsub(service_.get());
    QSignalSpy spy(&feed, &VcamHandler::inUseChanged);
    int marks = 0;
    // The marker is published after the events under test. Once it has arrived they have been
    // handled too, provided the bus keeps the order, so no fixed wait is needed.
    bus::Subscription mark = service_->subscribe("test.mark", [&](const Event::EventPtr&) { ++marks; });
    deliver("image_pipe", "vcam_used", true);
    deliver("image_pipe", "vcam_used", true);
    deliver("test", "mark", nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(marks, 1, 10000);
    QVERIFY(feed.inUse());
    QCOMPARE(spy.count(), 1);
    deliver("image_pipe", "vcam_used", false);
    // Neither the number 1 nor the text "true" is a JSON boolean, so both are dropped. Had one
    // been taken as true, inUse would have turned on again and the count would pass 2.
    deliver("image_pipe", "vcam_used", 1);
    deliver("image_pipe", "vcam_used", "true");
    deliver("test", "mark", nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(marks, 2, 10000);
    QVERIFY(!feed.inUse());
    QCOMPARE(spy.count(), 2);
  }

  void noServiceSubscribesNothing() {
    VcamHandler feed(nullptr, [] { return nullptr; });
    // With a null service initPubsub returns before subscribing; the marker then shows that the
    // event went by without reaching the feed.
    feed.initPubsub(nullptr);
    int marks = 0;
    bus::Subscription mark = service_->subscribe("test.mark2", [&](const Event::EventPtr&) { ++marks; });
    deliver("image_pipe", "vcam_used", true);
    deliver("test", "mark2", nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(marks, 1, 10000);
    QVERIFY(!feed.inUse());
  }

  void vcamFound_data() {
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<bool>("found");
    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("the camera") << QStringList{"Integrated", "Tessik Camera - Plus"} << true;
    QTest::newRow("backup alone") << QStringList{"Tessik Camera - Plus (Backup)"} << true;
    QTest::newRow("letter case") << QStringList{"tessik camera - plus"} << false;
    // The second entry differs from the real name by its trailing space alone: the comparison
    // neither trims nor matches prefixes.
    QTest::newRow("raw camera") << QStringList{"Tessik Camera - Raw", "Tessik Camera - Plus "} << false;
  }
  void vcamFound() {
    QFETCH(QStringList, inputs);
    QFETCH(bool, found);
    // The list is injected, so the result does not depend on the cameras of the machine.
    VcamHandler feed(nullptr, [] { return nullptr; }, [inputs] { return inputs; });
    QCOMPARE(feed.isVcamFound(), found);
  }

  void failuresAreLoggedOncePerText() {
    // Drops lines logged by earlier tests, which would otherwise appear in the comparison below.
    vandrel_test::reset();
    Script script;
    script.mode = Script::Mode::Reject;
    VcamHandler feed(nullptr, factory(&script));
    SinkSpy spy;
    feed.setVideoSink(&spy.sink);
    feed.setEnabled(true);
    script.error = "cant open file mapping";
    for (int i = 0; i < 3; ++i) feed.tick();
    // A new text is logged at once, but the count runs on across texts: 3 + 2 gives the 5 in the
    // recovery line.
    script.error = "cant view file mapping";
    for (int i = 0; i < 2; ++i) feed.tick();
    script.mode = Script::Mode::Answer;  // empty answers: the memory opens again
    // An empty answer still counts as a successful read, so the recovery is logged before the
    // missing image is noticed. The second empty answer finds no failures and logs nothing.
    feed.tick();
    feed.tick();
    script.mode = Script::Mode::Reject;
    // The recovery cleared the remembered failure, so the same text as before is logged again.
    feed.tick();
    QStringList lines;
    for (const auto& line : vandrel_test::logged())
      if (line.tag == "qt") lines << QString("%1 %2").arg(line.level).arg(QString::fromStdString(line.message));
    QCOMPARE(lines, (QStringList{
                        "2 failed to get vcam frame: cant open file mapping",
                        "2 failed to get vcam frame: cant view file mapping",
                        "0 vcam frames read again after 5 failed reads",
                        "2 failed to get vcam frame: cant view file mapping",
                    }));
    QCOMPARE(spy.frames.size(), size_t(0));
  }
};

// The test class has Q_OBJECT in a .cpp, so its moc output must be included after the class.
QTEST_MAIN(PreviewFeedTest)
#include "preview_feed_qtest.moc"
