#include "bus/qt/sentry_guard.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bus/logger.h"

namespace {
const char* const kTag = "SentryGuard";

// The bus's failed-event reports travel as crash reports.
void report_failed_event(const std::string& topic, const std::string& event, const std::string& source,
                         const std::string& data) {
  sentry_value_t report = sentry_value_new_event();
  sentry_value_set_by_key(report, "message", sentry_value_new_string("event handler failed"));
  sentry_value_t info = sentry_value_new_object();
  sentry_value_set_by_key(info, "topic", sentry_value_new_string(topic.c_str()));
  sentry_value_set_by_key(info, "event", sentry_value_new_string(event.c_str()));
  sentry_value_set_by_key(info, "source", sentry_value_new_string(source.c_str()));
  sentry_value_set_by_key(info, "data", sentry_value_new_string(data.c_str()));
  sentry_value_t contexts = sentry_value_new_object();
  sentry_value_set_by_key(contexts, "event_info", info);
  sentry_value_set_by_key(report, "contexts", contexts);
  sentry_capture_event(report);
}
}  // namespace

CrashReportSettings CrashReportSettings::from_environment() {
  CrashReportSettings s;
  if (const char* dsn = std::getenv("TESSIK_SENTRY_DSN")) s.dsn = dsn;
  if (const char* debug = std::getenv("TESSIK_CRASHREPORT_DEBUG")) s.debug = std::string(debug) == "1";
  return s;
}

std::filesystem::path crash_report_base_folder() {
  for (const char* name : {"HOME", "TMPDIR"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != 0) return v;
  }
  return "/tmp";
}

std::filesystem::path SentryGuard::database_folder() {
  return crash_report_base_folder() / ".config" / "Tessik" / ".sentry-database";
}

std::filesystem::path SentryGuard::user_file() {
  return crash_report_base_folder() / ".config" / "Tessik" / "userConfig.json";
}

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
  sentry_init(options);
  Event::set_failure_reporter(report_failed_event);

  const auto path = user_file();
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  log_info(kTag, "Found user config file on `%s`", path.c_str());
  try {
    set_user(nlohmann::json::parse(in, nullptr, true, false));
  } catch (const std::exception& e) {
    log_error(kTag, "Failed during load config to set Sentry's user: %s", e.what());
  }
}

SentryGuard::~SentryGuard() {
  log_info("sentry", "SentryGuard is destroyed");
  Event::set_failure_reporter(nullptr);
  sentry_close();
}

void SentryGuard::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  service_ = service;
  if (!service_) return;
  service_->subscribeEvent("auth", "user_info", [this](const Event::EventPtr& e) { on_user_info(e); });
  service_->subscribeEvent("auth", "logout", [this](const Event::EventPtr& e) { on_logout(e); });
}

void SentryGuard::on_user_info(const Event::EventPtr& event) {
  try {
    set_user(event->data);
  } catch (const std::exception& e) {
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
  sentry_set_user(value);
}

namespace sentry {

Subscriber::Subscriber(std::shared_ptr<Event::Endpoint> endpoint) : Event::Subscriber(std::move(endpoint)) {
  subscribe("sentry", "user", [this](const Event::EventPtr& e) { return on_user(e); });
  subscribe("sentry", "tag", [this](const Event::EventPtr& e) { return on_tag(e); });
}

bool Subscriber::on_user(const Event::EventPtr& event) {
  if (event->data.is_object()) {
    sentry_set_user(to_value(event->data));
    return true;
  }
  if (event->data.is_null()) {
    sentry_remove_user();
    return true;
  }
  return false;
}

bool Subscriber::on_tag(const Event::EventPtr& event) {
  if (!event->data.is_object()) return false;
  for (const auto& [key, value] : event->data.items()) {
    if (!value.is_string()) return false;
    sentry_set_tag(key.c_str(), value.get_ref<const std::string&>().c_str());
  }
  return true;
}

sentry_value_t to_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      sentry_value_t out = sentry_value_new_object();
      for (const auto& [k, v] : value.items()) sentry_value_set_by_key(out, k.c_str(), to_value(v));
      return out;
    }
    case nlohmann::json::value_t::array: {
      sentry_value_t out = sentry_value_new_list();
      for (const auto& v : value) sentry_value_append(out, to_value(v));
      return out;
    }
    case nlohmann::json::value_t::string:
      return sentry_value_new_string(value.get_ref<const std::string&>().c_str());
    case nlohmann::json::value_t::boolean:
      return sentry_value_new_bool(value.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return sentry_value_new_double(value.get<double>());
    default:
      return sentry_value_new_null();
  }
}

}  // namespace sentry
