// What QML needs to ask for help: mail links to the support address with a
// prefilled subject and body, the system-information text they carry, the
// rating and event-log requests on the bus, and the answer to the rich-media
// feedback request. QML reaches it as App.feedback; the tray's help entry
// uses it too. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <QStringList>

#include "bus/event.h"
#include "bus/qt/pubsub_service.h"
#include "controllers/auth_controller.h"
#include "controllers/sonix_controller.h"
#include "controllers/system_controller.h"

// Common base of the application's own controllers; it carries nothing.
class BaseController {};

class FeedbackController : public QObject, public BaseController {
  Q_OBJECT
  Q_PROPERTY(QString richMediaFeedbackSource READ richMediaFeedbackSource WRITE setRichMediaFeedbackSourceFromQml
                 NOTIFY richMediaFeedbackSourceChanged BINDABLE bindableRichMediaFeedbackSource)
 public:
  // What the system-information text tells of this copy of the program.
  struct Versions {
    QString software;
    QString semantic;
  };

  // `bus` must exist: "ui.rich_media_feedback_result" is subscribed here. The
  // camera-chip and host facts are read from `sonix` and `system` when a text
  // is made.
  FeedbackController(Tessik::Pubsub::Service* bus, Tessik::System::SonixController* sonix,
                     Tessik::System::SystemController* system, Versions versions, QObject* parent);

  // The account the issue mails name (the onboarding controller's, built
  // after this one); until then they name none.
  void setUserData(UserData* user);

  Q_INVOKABLE QString getEmail() const;
  // "mailto:<address>?subject=<subject>&body=<body>", subject and body
  // percent-encoded as UTF-8 with every line break sent as CR LF, so that no
  // character of the user's text can end a field or the link early.
  Q_INVOKABLE QString getMailUrl(const QString& subject, const QString& body) const;
  Q_INVOKABLE QString getIssueMailUrl() const;
  Q_INVOKABLE QString getIssueMailUrlWithFeedbackContent(const QString& content) const;
  // "Label : value" lines, each ended by "\n"; the helper-program line only
  // for an operating system whose name does not mention Windows.
  Q_INVOKABLE QString getSystemInfoBody() const;
  // Publishes {"stars","text","options"} as "ui.submit_<type>".
  Q_INVOKABLE void submitFeedback(int stars, const QString& text, const QStringList& options, const QString& type);
  // Asks the services library to upload the event log ("ui.app_crash_reload").
  Q_INVOKABLE void uploadEventLog();

  QString richMediaFeedbackSource() const { return richMediaFeedbackSource_.value(); }
  QBindable<QString> bindableRichMediaFeedbackSource() { return &richMediaFeedbackSource_; }
  // Only a different text is stored (dropping a binding) and signalled; true
  // when it was.
  bool setRichMediaFeedbackSource(const QString& source);

 Q_SIGNALS:
  void richMediaFeedbackSourceChanged();
  // After richMediaFeedbackSourceChanged, for a write from QML only.
  void richMediaFeedbackSourceChangedFromQml();
  // Raised by the users (QML, the tray) to open the rich-media feedback page.
  void openRichMediaFeedback();
  void submitRichMediaFeedbackResult(bool success);

 private:
  void setRichMediaFeedbackSourceFromQml(const QString& source);
  void onRichMediaFeedbackResult(const Event::EventPtr& event);

  Tessik::Pubsub::Service* bus_;  // outlives this object
  QPointer<Tessik::System::SonixController> sonix_;
  QPointer<Tessik::System::SystemController> system_;
  QPointer<UserData> user_;
  const Versions versions_;
  Q_OBJECT_BINDABLE_PROPERTY(FeedbackController, QString, richMediaFeedbackSource_,
                             &FeedbackController::richMediaFeedbackSourceChanged)
  bus::Subscription feedbackResult_;  // last: ends before the rest goes
};
