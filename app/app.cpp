#include "app/app.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QProcess>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "app/interrupt.h"
#include "app/runguard.h"
#include "bus/qt/qml_engine.h"
#include "bus/qt/sentry_guard.h"
#include "controllers/assign.h"
#include "pipeline/vcam/frame_mapping.h"
#include "platform/base/start_folder.h"
#include "platform/log/logger.h"

namespace {

constexpr const char* kTag = "QtApp";
constexpr const char* kSemVer = "0.2.6";
constexpr const char* kTag_ = "0.2.6-1";
constexpr const char* kSwVer = "000000000";

// The resources' documents, or, when $TESSIK_WINDOW_DOCUMENTS names a folder
// (tests of the whole program only), the files at the same paths below it.
Tessik::Window::WindowDocuments windowDocuments() {
  Tessik::Window::WindowDocuments documents = Tessik::Window::WindowDocuments::resources();
  const QString folder = qEnvironmentVariable("TESSIK_WINDOW_DOCUMENTS");
  if (folder.isEmpty()) return documents;
  for (QUrl* url : {&documents.main, &documents.onboarding, &documents.resolutionWarning, &documents.setting,
                    &documents.referral, &documents.animationKeyboard, &documents.popups}) {
    *url = QUrl::fromLocalFile(folder + url->path());
  }
  return documents;
}

// The wizard's pages go once the main window has drawn after it (a frame or
// two); the memory they held is given back well after that.
constexpr int kReleaseAfterOnboardingMs = 3000;

// How long a run that paints no window waits before the work meant for after
// the first frame goes ahead anyway.
constexpr int kFirstFrameFallbackMs = 10000;

// Runs `work` once on `context`'s thread after the first frame any of the
// engine's windows swaps (a frame is swapped on the render thread), or after
// the fallback when none has by then.
void runAfterFirstFrame(QObject* context, std::function<void()> work) {
  struct Once {
    std::function<void()> work;
    std::vector<QMetaObject::Connection> links;
  };
  auto once = std::make_shared<Once>();
  once->work = std::move(work);
  const auto fire = [once](const char* why) {
    if (!once->work) return;
    for (const QMetaObject::Connection& link : once->links) QObject::disconnect(link);
    std::function<void()> run = std::move(once->work);
    once->work = nullptr;
    log_info(kTag, "%s", why);
    run();
  };
  for (QObject* root : qmlEngine().rootObjects()) {
    if (auto* window = qobject_cast<QQuickWindow*>(root)) {
      once->links.push_back(QObject::connect(
          window, &QQuickWindow::frameSwapped, context, [fire] { fire("first frame painted"); }, Qt::QueuedConnection));
    }
  }
  QTimer::singleShot(kFirstFrameFallbackMs, context, [fire] { fire("no frame painted yet; going on"); });
}

}  // namespace

App::App(QObject* parent) : App(parent, QDBusConnection::systemBus()) {}

App::App(QObject* parent, const QDBusConnection& sleepBus)
    : QObject(parent),
      pubsub_(Event::Endpoint::create("qt_app"), this),
      icon_(QStringLiteral(":/Tessik/App/icons/app.ico")) {
  // Wiring, each link a fresh guarded reference, in a fixed order: the
  // controllers subscribe in it, so equal events reach them in it too.
  QPointer<Tessik::Pubsub::Service> bus(&pubsub_);
  auth_.initPubsub(bus);
  config_.initPubsub(bus);
  audio_.initPubsub(bus);
  awbGain_.initPubsub(bus);
  blur_.initPubsub(bus);
  cameraman_.initPubsub(bus);
  colorGrading_.initPubsub(bus);
  overlay_.initPubsub(bus);
  sharpen_.initPubsub(bus);
  uvc_.initPubsub(bus);
  vcam_.initPubsub(bus);
  // The feedback controller and the tray are built before these.
  feedback_.setUserData(auth_.user());
  tray_.link({&windows_, &popup_, &config_});
  fwUpdate_.initPubsub(bus);
  fwUpdate_.setSonixController(&sonix_);
  fwUpdate_.setTrayIcon(&tray_);
  raw_.initPubsub(bus);
  raw_.setSonixController(&sonix_);
  sonix_.initPubsub(bus);
  system_.initPubsub(bus);
  popup_.initPubsub(bus);
  nativeEvents_.initPubsub(bus);
  preview_.setAuthController(&auth_);
  preview_.setConfigController(&config_);
  preview_.setSonixController(&sonix_);
  preview_.initPubsub(bus);
  ux_.initPubsub(bus);
  windows_.setApplication(qobject_cast<QGuiApplication*>(parent));
  windows_.initPubsub(bus);
  windows_.setAuthController(&auth_);
  windows_.setConfigController(&config_);
  windows_.setPreviewController(&preview_);
  windows_.setSonixController(&sonix_);
  windows_.setRawController(&raw_);
  windows_.setVcamController(&vcam_);

  // The power broadcast of Windows never arrives on Linux; the login manager
  // tells of the wake-up instead, and the same step runs.
  resume_ = ResumeSource::listen(sleepBus, [this] { nativeEvents_.onResumed(); });

  qmlRegisterSingletonInstance("Tessik", 0, 1, "App", this);
  QGuiApplication::setWindowIcon(icon_);
  windowsStatus_ = windows_.initializeWindows(windowDocuments());
  if (!windowsStatus_.ok()) {
    log_error(kTag, "windows are not loaded: %s", std::string(windowsStatus_.message()).c_str());
  }

  // What the wizard's pages and clips used is freed when they go, but the
  // allocator keeps most of it for this process; once the wizard's window
  // has been hidden and its pages destroyed, it goes back to the system.
  if (QQuickWindow* onboarding = windows_.onboarding()->quickWindow()) {
    connect(onboarding, &QWindow::visibleChanged, this, [](bool visible) {
      if (visible) return;
      QTimer::singleShot(kReleaseAfterOnboardingMs, QCoreApplication::instance(), [] {
        qmlEngine().collectGarbage();
        ::malloc_trim(0);
        log_info(kTag, "memory of the onboarding given back");
      });
    });
  }

  // Every change of the onboarding state republishes the version.
  connect(&auth_, &AuthController::stateChanged, this, [this] {
    pubsub_.publishEvent("system", "sem_ver", nlohmann::json(kSemVer));
  }, Qt::DirectConnection);
  // The services library opens some pages itself ("Follow us"); it tells us
  // when it could not, and we say so where the user can see it.
  linkNotOpened_ = pubsub_.subscribeEvent("ui", "link_not_opened", [this](const Event::EventPtr& event) {
    if (!event->data.is_string()) return;
    links_.showFailure(QString::fromStdString(event->data.get<std::string>()),
                       tr("No web browser answered."));
  });
  restart_ = pubsub_.subscribeEvent("ui", "restart_app", [this](const Event::EventPtr&) { restartApp(); });
  startDetached_ = [](const QString& program, const QStringList& args, const QString& folder) {
    return QProcess::startDetached(program, args, folder);
  };
  pubsub_.publishEvent("ui", "start_app", nullptr);
}

void App::installFonts() {
  for (const char* weight : {"black", "bold", "extrabold", "extralight", "light", "medium", "regular", "semibold",
                             "thin"}) {
    QFontDatabase::addApplicationFont(QStringLiteral(":/Tessik/App/fonts/inter_%1.ttf").arg(QLatin1String(weight)));
  }
  QFont font = QApplication::font();
  font.setFamily(QStringLiteral("Inter"));
  QApplication::setFont(font);
}

int App::run(int argc, char** argv, Runguard& guard, SentryGuard* sentry, InterruptPipe* interrupts,
             std::function<void()> afterFirstFrame, std::function<void()> onQuit) {
  auto application = std::make_unique<QApplication>(argc, argv);
  installFonts();

  auto app = std::make_unique<App>(application.get());
  app->setAppPath(argc > 0 ? QString::fromUtf8(argv[0]) : QString());
  const auto center = Event::Center::instance();
  if (!app->windowsStatus().ok()) {
    // Nothing to show: the backend still gets its quit event, so main can join it.
    center->started = true;
    center->dispatch();
    app->shutdown();
    center->started = false;
    app.reset();
    return 1;
  }
  QObject::connect(application.get(), &QCoreApplication::aboutToQuit, app.get(), &App::shutdown);
  if (onQuit) QObject::connect(application.get(), &QCoreApplication::aboutToQuit, std::move(onQuit));
  if (sentry) sentry->initPubsub(QPointer<Tessik::Pubsub::Service>(app->pubsub()));
  if (interrupts) {
    interrupts->attach(application.get(), [] {
      Event::publish("signal", "ui", "quit_app", nullptr);
      QCoreApplication::quit();
    });
  }
  auto showTimer = std::make_unique<QTimer>(application.get());
  showTimer->setInterval(1000);
  QObject::connect(showTimer.get(), &QTimer::timeout, showTimer.get(), [&guard, window = app->windowController()] {
    if (guard.takeShowRequest()) window->open();
  }, Qt::DirectConnection);
  showTimer->start();
  if (afterFirstFrame) runAfterFirstFrame(application.get(), std::move(afterFirstFrame));

  center->started = true;
  center->dispatch();
  const int code = QApplication::exec();
  center->started = false;
  if (interrupts) interrupts->detach();
  showTimer.reset();
  app.reset();
  // With every window gone: the colour-card overlay's canvas painter among them.
  endQmlEngineThreads();
  application.reset();
  return code;
}

std::string App::frameMappingName() {
  const QByteArray name = qgetenv("TESSIK_FRAME_MAPPING");
  return name.isEmpty() ? std::string(vcam::kFrameMappingName) : name.toStdString();
}

FeedbackController::Versions App::versions() {
  return {QString::fromLatin1(kSwVer), QString::fromLatin1(kSemVer)};
}

Tessik::Preview::PreviewOptions App::previewOptions() {
  Tessik::Preview::PreviewOptions options;
  options.readers = Tessik::Preview::sharedMemoryReaders(frameMappingName());
  return options;
}

void App::broadcast(const QString& topic, const QString& event, const QString& data) {
  nlohmann::json value = nlohmann::json::parse(data.toStdString(), nullptr, false, false);
  if (value.is_discarded()) {
    log_warn(kTag, "broadcast %s.%s: the data is not one JSON value", topic.toStdString().c_str(),
             event.toStdString().c_str());
    return;
  }
  pubsub_.publishEvent(topic.toStdString(), event.toStdString(), value);
}

void App::startProcess(const QString& program, const QString& args) {
  auto* process = new QProcess(this);
  process->start(program, QStringList{args}, QIODevice::ReadWrite);
}

void App::debugLog(const QString& message) { log_debug(kTag, "%s", message.toStdString().c_str()); }

void App::restartApp() {
  const QString program = QCoreApplication::applicationFilePath();
  const QStringList args{QStringLiteral("--force-replace"), QString::number(QCoreApplication::applicationPid())};
  // Where this copy was started, not the program folder it moved to: what the
  // user named relative to that (the synthetic camera's picture) must mean the
  // same to the copy that replaces it.
  const QString folder = QString::fromStdString(platform::base::StartFolder().string());
  if (!startDetached_ || !startDetached_(program, args, folder)) {
    log_error(kTag, "restart: %s could not be started; staying up", program.toStdString().c_str());
    return;
  }
  QCoreApplication::quit();
}

void App::shutdown() { pubsub_.publishEvent("ui", "quit_app", nullptr); }

void App::showAboutQt() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::aboutQt();
}

float App::maxDevicePixelRatio() const {
  auto* application = qobject_cast<QGuiApplication*>(parent());
  return application ? static_cast<float>(application->devicePixelRatio()) : 1.0f;
}

App::~App() = default;

void App::setAppPath(const QString& path) { storeIfChanged(appPath_, path); }

void App::exitApp() { QCoreApplication::quit(); }

QString App::getSemVer() const { return QString::fromLatin1(kSemVer); }
QString App::getTag() const { return QString::fromLatin1(kTag_); }
QString App::getSwVer() const { return QString::fromLatin1(kSwVer); }

QUrl App::picturesFolder() const {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const QString folder = !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
  return QUrl::fromLocalFile(folder);
}
