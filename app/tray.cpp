#include "app/tray.h"

#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "controllers/assign.h"

TrayController::TrayController(App* app) : QSystemTrayIcon(*app->icon(), app), app_(app) {
  connect(this, &QSystemTrayIcon::activated, this, &TrayController::onActivated);
  Tessik::Pubsub::Service* bus = app_->pubsub();
  bus->subscribe("app.incompatible_app_detected", [this](const Event::EventPtr&) {
    Q_EMIT app_->popupController()->showPopup(QStringLiteral("incompatible_app_detected"));
  });
  bus->subscribe("config.profile_info", [this](const Event::EventPtr& event) { onProfileInfo(event); });

  menu_.addAction(QStringLiteral("Show Controls"), [this] { app_->windowController()->open(); });
  menu_.addAction(QStringLiteral("Hide Controls"), [this] { app_->windowController()->close(); });
  menu_.addAction(QStringLiteral("Animation Keyboard"),
                  [this] { app_->windowController()->animationKeyboard()->manualOpen(); });
  menu_.addAction(QStringLiteral("Settings"), [this] { app_->windowController()->setting()->open(); });
  profiles_ = menu_.addMenu(QStringLiteral("Profile"));
  menu_.addAction(QStringLiteral("Save Tessik Folder to Desktop"),
                  [this] { app_->pubsub()->publish("ui.compress_tessik_folder", nullptr); });
  menu_.addSeparator();
  menu_.addAction(QString::fromUtf8("\xF0\x9F\x8E\x81 Gift $25 off to friends!"),
                  [this] { app_->pubsub()->publish("ui.show_referral_rq", nullptr); });
  menu_.addAction(QString::fromUtf8("\xF0\x9F\x92\x99 Follow us for gifts"),
                  [this] { app_->pubsub()->publish("ui.show_social_media_url", nullptr); });
  menu_.addAction(QString::fromUtf8("\xF0\x9F\x99\x8B Get priority help"), [this] {
    FeedbackController* feedback = app_->feedback();
    feedback->setRichMediaFeedbackSource(QStringLiteral("rich_media_feedback"));
    Q_EMIT feedback->openRichMediaFeedback();
  });
  menu_.addSeparator();
  menu_.addAction(QStringLiteral("Quit"), [this] { app_->exitApp(); });
  menu_.addSeparator();

  setContextMenu(&menu_);
  setVisible(true);
}

void TrayController::onActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger) app_->windowController()->open();
}

void TrayController::onProfileInfo(const Event::EventPtr& event) {
  profiles_->clear();  // deletes the entries it owns
  if (!event->data.is_object()) return;
  // nlohmann's objects keep their keys in byte order already.
  for (const auto& [key, value] : event->data.items()) {
    const QString name = QString::fromStdString(key);
    // "&" would mark a shortcut and vanish from the text; the name stays as is.
    QString text = name;
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    profiles_->addAction(text, [this, name] { chooseProfile(name); });
  }
}

void TrayController::chooseProfile(const QString& name) {
  ConfigController* config = app_->configController();
  if (config->bindableIsProfileChanged().value()) {
    Q_EMIT app_->popupController()->showPopup(QStringLiteral("save_profile_reminder"));
    return;
  }
  app_->pubsub()->publish("config.profile_name", name.toStdString());
  config->setProfileName(name);
  config->setProfileSelectOpened(false);
}
