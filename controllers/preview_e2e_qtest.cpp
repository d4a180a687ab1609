// The live preview end to end inside one process: a writer commits numbered
// 1080p NV12 frames at 30 fps into the shared frame memory (as the pipeline
// owner's virtual-camera output does), the real preview controller reads them
// through the real reader into a QVideoSink, and the bus runs through the
// backend's link to the services-library stand-in.
#include <QGuiApplication>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "controllers/preview_controller.h"
#include "controllers/testing/preview_host.h"
#include "pipeline/vcam/client.h"
#include "pipeline/vcam/server.h"
#include "platform/capture/synthetic/frame_number.h"

namespace {

using Tessik::Controls::testing::PreviewHost;

const std::string kMapping = "TessikFMO_preview_e2e_" + std::to_string(::getpid());

// Commits 1080p NV12 frames carrying their number at 30 fps while it lives.
class Writer {
 public:
  Writer() : server_(kMapping) {
    thread_ = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      uint32_t number = first_;
      while (!stop_.load()) {
        if (auto buffer = server_.GetBuffer(Tessik::Preview::kFrameCodeNV12, 1920, 1080)) {
          std::memset(buffer.data, 128, size_t(1920) * 1080 * 3 / 2);
          platform::capture::synthetic::DrawFrameNumber(buffer.data, 1920, 1080, 1920, 1, number);
          server_.Commit();
          last_.store(number++);
        }
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Writer() {
    stop_.store(true);
    thread_.join();
  }
  bool ok() const { return server_.has_view(); }
  uint32_t first() const { return first_; }
  // The number of the newest committed frame; first() - 1 before the first.
  uint32_t last() const { return last_.load(); }

 private:
  dshow::Server server_;
  uint32_t first_ = 1000;
  std::atomic<uint32_t> last_{first_ - 1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class MemoryReader : public Tessik::Preview::FrameReader {
 public:
  MemoryReader() : client_(vcam::CreateClient(kMapping)) {}
  void getFrame(const std::shared_ptr<vcam::FramePromise>& promise) override { vcam::GetFrame(*client_, promise); }

 private:
  std::shared_ptr<vcam::Client> client_;
};

}  // namespace

class PreviewE2eTest : public QObject {
  Q_OBJECT

  std::unique_ptr<PreviewHost> host_;

 private Q_SLOTS:
  void initTestCase() {
    host_ = std::make_unique<PreviewHost>();
  }
  void cleanupTestCase() {
    host_.reset();
  }

  void previewShowsTheFramesAndSurvivesAWriterRestart() {
    auto writer = std::make_unique<Writer>();
    QVERIFY(writer->ok());
    Tessik::Preview::PreviewOptions options;
    options.readers = [] { return std::make_shared<MemoryReader>(); };
    Tessik::Preview::PreviewController preview(nullptr, options);
    preview.initPubsub(host_->service());
    QVideoSink sink;
    std::vector<uint32_t> numbers;
    int undecoded = 0;
    connect(&sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& f) {
      if (auto n = PreviewHost::numberOf(f)) numbers.push_back(*n);
      else ++undecoded;
    });
    preview.vcam()->setVideoSink(&sink);

    // The preview follows the writer forward by a second of frames, however
    // long a loaded machine takes for it, and shows only frames written.
    preview.setPreviewOpened(true);
    QTRY_VERIFY_WITH_TIMEOUT(numbers.size() > 10 && numbers.back() - numbers.front() >= 30, 60000);
    const uint32_t written = writer->last();
    QCOMPARE(undecoded, 0);
    for (size_t i = 1; i < numbers.size(); ++i) QVERIFY2(numbers[i] >= numbers[i - 1], "a frame went backwards");
    QVERIFY2(numbers.front() >= writer->first() && numbers.back() <= written,
             qPrintable(QString("shown %1..%2 of %3..%4").arg(numbers.front()).arg(numbers.back())
                            .arg(writer->first()).arg(written)));

    preview.setPreviewOpened(false);
    QTRY_COMPARE_WITH_TIMEOUT(PreviewHost::lines("vandrel"),
                              (QStringList{"app.preview_active true", "app.preview_active false"}), 10000);
    const size_t closedAt = numbers.size();
    QTest::qWait(200);
    QCOMPARE(numbers.size(), closedAt);

    // The writer goes away while the preview is open, then comes back.
    preview.setPreviewOpened(true);
    QTRY_VERIFY_WITH_TIMEOUT(numbers.size() > closedAt + 3, 10000);
    writer.reset();
    QTRY_COMPARE_WITH_TIMEOUT(PreviewHost::lines("qt"), QStringList{"failed to get vcam frame: cant open file mapping"},
                              10000);
    const size_t stoppedAt = numbers.size();
    writer = std::make_unique<Writer>();
    QTRY_VERIFY_WITH_TIMEOUT(numbers.size() > stoppedAt + 3, 10000);
    const QStringList qt = PreviewHost::lines("qt");
    QCOMPARE(qt.size(), 2);
    QVERIFY2(qt[1].startsWith("vcam frames read again after "), qPrintable(qt[1]));
    preview.setPreviewOpened(false);
  }
};

QTEST_MAIN(PreviewE2eTest)
#include "preview_e2e_qtest.moc"
