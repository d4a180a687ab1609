/*
 * Builds percent-encoded mailto links with the texts they carry, and turns ratings and event-log
 * requests into bus messages. An issue link grows in steps: the account facts from user_, then the
 * lines of getSystemInfoBody, then getMailUrl, which encodes subject and body once at the very
 * end. The answer to a rich-media request travels the other way, from the subscription made in the
 * constructor to a signal with a success flag.
 */
#include "app/feedback_controller.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include "controllers/property_write.h"

#ifndef TESSIK_SUPPORT_EMAIL
#error "TESSIK_SUPPORT_EMAIL is set by the build"
#endif

namespace {

// Mail clients expect CR LF between lines of a mailto body (and the subject
// should have none, but whatever the user typed is kept, not dropped).
QByteArray encodeField(const QString& text) {
  QString lines = text;
  // Every kind of break is folded to LF first, so that the last step cannot double a CR:
  // "a\r\nb\rc" becomes "a\nb\nc", then "a\r\nb\r\nc", and leaves as a%0D%0Ab%0D%0Ac.
  lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  lines.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return QUrl::toPercentEncoding(lines);
}

}  // namespace

FeedbackController::FeedbackController(Tessik::Pubsub::Service* bus, Tessik::System::SonixController* sonix,
                                       Tessik::System::SystemController* system, Versions versions, QObject* parent)
    : QObject(parent), bus_(bus), sonix_(sonix), system_(system), versions_(std::move(versions)) {
  // Nobody can be connected yet, so the change signal of this first value reaches no one.
  richMediaFeedbackSource_.setValue(QStringLiteral("rich_media_feedback"));
  feedbackResult_ = bus_->subscribe("ui.rich_media_feedback_result",
                                    [this](const Event::EventPtr& event) { onRichMediaFeedbackResult(event); });
}

void FeedbackController::setUserData(UserData* user) { user_ = user; }

QString FeedbackController::getEmail() const { return QStringLiteral(TESSIK_SUPPORT_EMAIL); }

QString FeedbackController::getMailUrl(const QString& subject, const QString& body) const {
  // Percent-encoded bytes are plain ASCII, so reading them as Latin-1 loses nothing.
  return QLatin1String("mailto:") + getEmail() + QLatin1String("?subject=") +
         QString::fromLatin1(encodeField(subject)) + QLatin1String("&body=") + QString::fromLatin1(encodeField(body));
}

QString FeedbackController::getIssueMailUrl() const {
  return getIssueMailUrlWithFeedbackContent(
      QStringLiteral("Please insert your feedback here and keep the below information for debugging!"));
}

QString FeedbackController::getIssueMailUrlWithFeedbackContent(const QString& content) const {
  // Without a user, or once it is destroyed and the QPointer reads null, both texts are empty and
  // the subject becomes "Tessik Software Issue from !".
  const QString email = user_ ? user_->bindableEmail().value() : QString();
  const QString uid = user_ ? user_->bindableUid().value() : QString();
  const QString subject = QLatin1String("Tessik Software Issue from ") + email + QLatin1String("!");
  // Plain "\n" will do here, since encodeField turns each one into CR LF; a text encoded already
  // at this point would be encoded twice.
  const QString body = content + QLatin1String("\n\nDebug Information : ") + QLatin1String("\nUserID : ") + uid +
                       QLatin1String("\nEmail : ") + email + QLatin1String("\n") + getSystemInfoBody();
  return getMailUrl(subject, body);
}

QString FeedbackController::getSystemInfoBody() const {
  Tessik::System::SonixController* sonix = sonix_;
  Tessik::System::SystemController* system = system_;
  // With either controller gone the text is empty, and an issue mail then ends after its "Email"
  // line.
  if (!sonix || !system) return QString();
  const QString os = system->systemOsVersion();
  QString text;
  text += QLatin1String("Serial Number : ") + sonix->serialNumber() + QLatin1Char('\n');
  text += QLatin1String("SW Version : ") + versions_.software + QLatin1Char('\n');
  text += QLatin1String("FW Version : ") + sonix->fwVersion() + QLatin1Char('\n');
  text += QLatin1String("Sem. Version : ") + versions_.semantic + QLatin1Char('\n');
  text += QLatin1String("OS : ") + os + QLatin1String(" (") + system->systemArch() + QLatin1String(")\n");
  text += QLatin1String("CPU : ") + system->cpuName() + QLatin1String(" (") + QString::number(system->cpuCores()) +
          QLatin1String(" cores)\n");
  text += QLatin1String("RAM : ") + QString::number(system->ramGb()) + QLatin1String(" GB\n");
  text += QLatin1String("Sys. Model : ") + system->sysModel() + QLatin1Char('\n');
  text += QLatin1String("Sys. Manufacturer : ") + system->sysManufacturer() + QLatin1Char('\n');
  text += QLatin1String("Motherboard : ") + system->motherboard() + QLatin1Char('\n');
  // The hosts report "Windows 11" and the like; any case of the word counts.
  if (!os.contains(QLatin1String("windows"), Qt::CaseInsensitive)) {
    text += QLatin1String("Assistant Running : ") +
            (system->assistantRunning() ? QLatin1String("Yes") : QLatin1String("No")) + QLatin1Char('\n');
  }
  return text;
}

void FeedbackController::submitFeedback(int stars, const QString& text, const QStringList& options,
                                        const QString& type) {
  // Made an array explicitly: with no options a default json value would be sent as null instead
  // of [].
  nlohmann::json list = nlohmann::json::array();
  for (const QString& option : options) list.push_back(option.toStdString());
  const nlohmann::json data = {{"stars", stars}, {"text", text.toStdString()}, {"options", list}};
  // The type goes into the topic unchanged, so "rating" is published as "ui.submit_rating".
  bus_->publish("ui.submit_" + type.toStdString(), data);
}

void FeedbackController::uploadEventLog() { bus_->publish("ui.app_crash_reload", nullptr); }

bool FeedbackController::setRichMediaFeedbackSource(const QString& source) {
  return storeIfChanged(richMediaFeedbackSource_, source);
}

void FeedbackController::setRichMediaFeedbackSourceFromQml(const QString& source) {
  writeFromQml(richMediaFeedbackSource_, source, this, &FeedbackController::richMediaFeedbackSourceChangedFromQml);
}

// The type has to be tested before the text is read, because get_ref throws on a value that is not
// a string, such as null or an object.
void FeedbackController::onRichMediaFeedbackResult(const Event::EventPtr& event) {
  // A text is the error message, empty when there was none; anything else is success.
  const bool success = !event->data.is_string() || event->data.get_ref<const std::string&>().empty();
  Q_EMIT submitRichMediaFeedbackResult(success);
}
