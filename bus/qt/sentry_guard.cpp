/*
 * Starts the Sentry reporter and keeps its user in step with the account. The constructor sets the
 * options, starts the reporter and then reads the user file; a file that can't be used leaves the
 * reporter running without a user. After initPubsub(), events on the Qt bus replace or remove that
 * user. File and bus both go through set_user(), which throws on unfit data, and each caller
 * catches and logs this. The destructor closes the reporter.
 */
#include "bus/qt/sentry_guard.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/files.h"
#include "platform/base/outside_json.h"
#include "platform/base/user_folder.h"
#include "platform/log/logger.h"

namespace {
const char* const kTag = "SentryGuard";

}  // namespace

CrashReportSettings CrashReportSettings::from_environment() {
  CrashReportSettings s;
  if (const char* dsn = std::getenv("TESSIK_SENTRY_DSN")) s.dsn = dsn;
  // Only the exact text "1" turns it on; "true" or an empty value leaves it off.
  if (const char* debug = std::getenv("TESSIK_CRASHREPORT_DEBUG")) s.debug = std::string(debug) == "1";
  return s;
}

std::filesystem::path crash_report_base_folder() {
  if (std::string home = platform::base::UserHome(); !home.empty()) return home;
  // No home at all: reports still land somewhere.
  const char* temp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, since an empty base would make the folders relative to the
  // working directory.
  return temp != nullptr && *temp != 0 ? temp : "/tmp";
}

std::filesystem::path SentryGuard::database_folder() {
  return crash_report_base_folder() / ".config" / "Tessik" / ".sentry-database";
}

std::filesystem::path SentryGuard::user_file() {
  return crash_report_base_folder() / ".config" / "Tessik" / "userConfig.json";
}

// The comparison is exact: "prod" gives "beta", while any other text, "Prod" included, gives
// "dev".
const char* SentryGuard::environment_for(const std::string& channel) {
  return channel == "prod" ? "beta" : "dev";
}

SentryGuard::SentryGuard(const CrashReportSettings& settings) {
  sentry_options_t* options = sentry_options_new();
  sentry_options_set_dsn(options, settings.dsn.c_str());
  sentry_options_set_debug(options, settings.debug ? 1 : 0);
  sentry_options_set_release(options, build_info::kSemVer);
  sentry_options_set_handler_path(options, "crashpad_handler.exe");
  const auto base = crash_report_base_folder();
  std::printf("HOME %s\n", base.c_str());
  sentry_options_set_database_path(options, database_folder().c_str());
  sentry_options_set_environment(options, environment_for(settings.channel));
  // Takes over the options, so they are not freed here, and all of them must be set before this
  // call.
  sentry_init(options);

  const auto path = user_file();
  // Opened once and without blocking: a FIFO of that name must not hold up the
  // start. One that is there but is no regular file (or is far too large) is
  // named as the error.
  const absl::StatusOr<std::string> text = platform::base::ReadRegularFile(path.string());
  // A failed precondition goes on to be logged below; any other read error ends the set-up without
  // a log line.
  if (!text.ok() && !absl::IsFailedPrecondition(text.status())) return;
  log_info(kTag, "Found user config file on `%s`", path.c_str());
  if (!text.ok()) {
    log_error(kTag, "Failed during load config to set Sentry's user: %s", std::string(text.status().message()).c_str());
    return;
  }
  const absl::StatusOr<nlohmann::json> user = platform::base::ParseOutsideJson(*text);
  if (!user.ok()) {
    log_error(kTag, "Failed during load config to set Sentry's user: %s", std::string(user.status().message()).c_str());
    return;
  }
  // Text that parses can still be unfit: for "[1]" the lookup by key throws. An exception leaving
  // the constructor would mean that the destructor, and with it sentry_close(), never ran.
  try {
    set_user(*user);
  } catch (const std::exception& e) {
    log_error(kTag, "Failed during load config to set Sentry's user: %s", e.what());
  }
}

SentryGuard::~SentryGuard() {
  log_info("sentry", "SentryGuard is destroyed");
  sentry_close();
}

void SentryGuard::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  // Ends the old subscriptions first, so that events of an earlier service no longer arrive; a
  // null service then simply stops the following.
  subscriptions_.reset();
  service_ = service;
  if (!service_) return;
  subscriptions_ +=
      service_->subscribeEvent("auth", "user_info", [this](const Event::EventPtr& e) { on_user_info(e); });
  subscriptions_ += service_->subscribeEvent("auth", "logout", [this](const Event::EventPtr& e) { on_logout(e); });
}

void SentryGuard::on_user_info(const Event::EventPtr& event) {
  try {
    set_user(event->data);
  } catch (const std::exception& e) {
    // The exception ends here instead of reaching the bus, and the previous user stays in place.
    log_error(kTag, "cannot set Sentry's user from auth.user_info: %s", e.what());
  }
}

void SentryGuard::on_logout(const Event::EventPtr&) { sentry_remove_user(); }

void SentryGuard::set_user(const nlohmann::json& user) {
  // at() and get<> throw for a missing key or a member that is no text.
  const std::string name = user.at("full_name").get<std::string>();
  const std::string email = user.at("email").get<std::string>();
  const std::string id = user.at("user_id").get<std::string>();
  sentry_value_t value = sentry_value_new_object();
  sentry_value_set_by_key(value, "username", sentry_value_new_string(name.c_str()));
  sentry_value_set_by_key(value, "email", sentry_value_new_string(email.c_str()));
  sentry_value_set_by_key(value, "id", sentry_value_new_string(id.c_str()));
  // Takes over the value, so it isn't released here.
  sentry_set_user(value);
}
