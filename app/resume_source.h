// News of the machine waking from sleep on Linux: the login manager's
// PrepareForSleep signal (org.freedesktop.login1.Manager on
// /org/freedesktop/login1) with false. The bus connection is handed in, so
// tests run it on a private bus. GUI thread only (the connection delivers the
// signal on the thread the source lives on).
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <memory>

class ResumeSource : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kService = "org.freedesktop.login1";
  static constexpr const char* kPath = "/org/freedesktop/login1";
  static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

  // Listens on `bus`; `onResumed` runs once for each PrepareForSleep(false).
  // Null, after one INFO line, when the bus is not connected or the signal
  // cannot be subscribed: the program then simply learns of no resume.
  static std::unique_ptr<ResumeSource> listen(QDBusConnection bus, std::function<void()> onResumed);

  ~ResumeSource() override;

 private Q_SLOTS:
  void onPrepareForSleep(bool sleeping);

 private:
  ResumeSource(QDBusConnection bus, std::function<void()> onResumed);

  QDBusConnection bus_;
  std::function<void()> onResumed_;
};
