#include "app/app.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlEngine>
#include <string>

#include "controllers/assign.h"
#include "platform/log/logger.h"

namespace {

constexpr const char* kTag = "QtApp";
constexpr const char* kSemVer = "0.2.6";
constexpr const char* kTag_ = "0.2.6-1";
constexpr const char* kSwVer = "000000000";

}  // namespace

App::App(QObject* parent) : App(parent, QDBusConnection::systemBus()) {}

App::App(QObject* parent, const QDBusConnection& sleepBus)
    : QObject(parent),
      pubsub_(Event::Endpoint::create("qt_app"), this),
      icon_(QStringLiteral(":/Tessik/App/icons/app.ico")) {
  // Wiring, each link a fresh guarded reference.
  QPointer<Tessik::Pubsub::Service> bus(&pubsub_);
  auth_.initPubsub(bus);
  config_.initPubsub(bus);
  vcam_.initPubsub(bus);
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
  if (absl::Status status = windows_.initializeWindows(); !status.ok()) {
    log_error(kTag, "windows are not loaded: %s", std::string(status.message()).c_str());
  }
}

App::~App() = default;

void App::setAppPath(const QString& path) { storeIfChanged(appPath_, path); }

void App::exitApp() { QCoreApplication::quit(); }

QString App::getSemVer() const { return QString::fromLatin1(kSemVer); }
QString App::getTag() const { return QString::fromLatin1(kTag_); }
QString App::getSwVer() const { return QString::fromLatin1(kSwVer); }
