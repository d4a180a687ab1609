// Crash reporting for the whole life of the process: SentryGuard starts the
// reporter, names the signed-in user in reports and follows the account user on
// the Qt bus. (The backend bus's user and tag events: backend/sentry_subscriber.h.)
#pragma once

#include <QPointer>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "bus/qt/pubsub_service.h"
#include "bus/event.h"
#include "platform/crashreport/sentry.h"

// Build settings shared with the rest of the program.
namespace build_info {
inline constexpr const char* kSemVer = "0.2.6";
inline constexpr const char* kBranch = "HEAD";
inline constexpr const char* kChannel = "prod";
}  // namespace build_info

// The settings the reporter starts with; from_environment() reads them from
// TESSIK_SENTRY_DSN (empty: reports stay local) and TESSIK_CRASHREPORT_DEBUG
// ("1" turns the reporter's diagnostics on; they never carry payloads or user data).
struct CrashReportSettings {
  std::string dsn;
  bool debug = false;
  std::string channel = build_info::kChannel;
  static CrashReportSettings from_environment();
};

// The base folder of the crash reports and the user file: the user's home
// (platform::base::UserHome), else $TMPDIR, else /tmp.
std::filesystem::path crash_report_base_folder();

class SentryGuard {
 public:
  explicit SentryGuard(const CrashReportSettings& settings = CrashReportSettings::from_environment());
  ~SentryGuard();
  SentryGuard(const SentryGuard&) = delete;
  SentryGuard& operator=(const SentryGuard&) = delete;

  // Follows "auth.user_info" and "auth.logout" on the service while it lives;
  // a later call follows its service instead.
  void initPubsub(QPointer<Tessik::Pubsub::Service> service);
  void on_user_info(const Event::EventPtr& event);
  void on_logout(const Event::EventPtr& event);
  // {"full_name", "email", "user_id"} (texts) become the reports' user;
  // anything else throws and leaves the user as it was.
  void set_user(const nlohmann::json& user);

  static std::filesystem::path database_folder();
  static std::filesystem::path user_file();
  static const char* environment_for(const std::string& channel);

 private:
  QPointer<Tessik::Pubsub::Service> service_;
  bus::Subscriptions subscriptions_;  // last: ends before the rest goes
};
