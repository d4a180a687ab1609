/*
 * Turns a D-Bus signal into a plain callback. listen() checks the connection, builds the source,
 * subscribes its slot, and hands the object out only once all of that has worked. Destroying the
 * object withdraws the same subscription, so its lifetime is the listening period.
 */
#include "app/resume_source.h"

#include <QDBusError>

#include "platform/log/logger.h"

namespace {
constexpr const char* kTag = "NativeEventHandler";
}

std::unique_ptr<ResumeSource> ResumeSource::listen(QDBusConnection bus, std::function<void()> onResumed) {
  if (!bus.isConnected()) {
    log_info(kTag, "no system bus (%s); resume from sleep is not followed",
             bus.lastError().message().toUtf8().constData());
    return nullptr;
  }
  std::unique_ptr<ResumeSource> source(new ResumeSource(bus, std::move(onResumed)));
  // Qt looks the slot up by this string at run time: renaming it or changing its bool argument
  // makes connect() return false, not the build fail.
  if (!source->bus_.connect(kService, kPath, kInterface, "PrepareForSleep", source.get(),
                            SLOT(onPrepareForSleep(bool)))) {
    log_info(kTag, "cannot follow the login manager's sleep signal (%s); resume from sleep is not followed",
             source->bus_.lastError().message().toUtf8().constData());
    return nullptr;
  }
  return source;
}

ResumeSource::ResumeSource(QDBusConnection bus, std::function<void()> onResumed)
    : bus_(std::move(bus)), onResumed_(std::move(onResumed)) {}

ResumeSource::~ResumeSource() {
  bus_.disconnect(kService, kPath, kInterface, "PrepareForSleep", this, SLOT(onPrepareForSleep(bool)));
}

void ResumeSource::onPrepareForSleep(bool sleeping) {
  // true announces the sleep itself; only the wake-up matters here.
  if (!sleeping) onResumed_();
}
