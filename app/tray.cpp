/*
 * Turns tray menu clicks into calls on the window, feedback and config controllers or into bus
 * requests, and two bus events into a popup and a fresh profile submenu. The constructor
 * subscribes, fills the menu and shows the icon, while link() hands over the window, popup and
 * config controllers afterwards. Those are weak pointers tested at each use, so a click before
 * linking, or after a controller is gone, has no effect.
 */
#include "app/tray.h"

#include <string>

#include <nlohmann/json.hpp>

TrayController::TrayController(const QIcon& icon, Tessik::Pubsub::Service* bus, FeedbackController* feedback,
                               std::function<void()> quit, QObject* parent)
    : QSystemTrayIcon(icon, parent), bus_(bus), feedback_(feedback), quit_(std::move(quit)) {
  connect(this, &QSystemTrayIcon::activated, this, &TrayController::onActivated);
  subscriptions_ += bus->subscribe("app.incompatible_app_detected", [this](const Event::EventPtr&) {
    showPopup(QStringLiteral("incompatible_app_detected"));
  });
  subscriptions_ +=
      bus->subscribe("config.profile_info", [this](const Event::EventPtr& event) { onProfileInfo(event); });

  menu_.addAction(QStringLiteral("Show Controls"), [this] { openControls(); });
  menu_.addAction(QStringLiteral("Hide Controls"), [this] {
    if (links_.windows) links_.windows->close();
  });
  menu_.addAction(QStringLiteral("Animation Keyboard"), [this] {
    if (links_.windows) links_.windows->animationKeyboard()->manualOpen();
  });
  menu_.addAction(QStringLiteral("Settings"), [this] {
    if (links_.windows) links_.windows->setting()->open();
  });
  profiles_ = menu_.addMenu(QStringLiteral("Profile"));
  menu_.addAction(QStringLiteral("Save Tessik Folder to Desktop"),
                  [this] { bus_->publish("ui.compress_tessik_folder", nullptr); });
  menu_.addSeparator();
  menu_.addAction(QString::fromUtf8("\xF0\x9F\x8E\x81 Gift $25 off to friends!"),
                  [this] { bus_->publish("ui.show_referral_rq", nullptr); });
  menu_.addAction(QString::fromUtf8("\xF0\x9F\x92\x99 Follow us for gifts"),
                  [this] { bus_->publish("ui.show_social_media_url", nullptr); });
  menu_.addAction(QString::fromUtf8("\xF0\x9F\x99\x8B Get priority help"), [this] {
    // The source is set before the signal goes out, so a slot run directly by it already reads the
    // new value.
    feedback_->setRichMediaFeedbackSource(QStringLiteral("rich_media_feedback"));
    Q_EMIT feedback_->openRichMediaFeedback();
  });
  menu_.addSeparator();
  menu_.addAction(QStringLiteral("Quit"), [this] { quit_(); });
  menu_.addSeparator();

  setContextMenu(&menu_);
  setVisible(true);
}

void TrayController::link(Links links) { links_ = std::move(links); }

void TrayController::onActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger) openControls();
}

void TrayController::openControls() {
  if (links_.windows) links_.windows->open();
}

void TrayController::showPopup(const QString& id) {
  if (links_.popups) Q_EMIT links_.popups->showPopup(id);
}

void TrayController::onProfileInfo(const Event::EventPtr& event) {
  profiles_->clear();  // deletes the entries it owns
  // The old entries are gone by now, so a null, array or text payload leaves the submenu empty.
  if (!event->data.is_object()) return;
  // nlohmann's objects keep their keys in byte order already.
  for (const auto& [key, value] : event->data.items()) {
    const QString name = QString::fromStdString(key);
    // "&" would mark a shortcut and vanish from the text; the name stays as is.
    QString text = name;
    // The key "R&D" becomes "R&&D", which the menu draws as R&D. The action captures the unescaped
    // name, so the bus and the config controller get the key itself.
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    profiles_->addAction(text, [this, name] { chooseProfile(name); });
  }
}

void TrayController::chooseProfile(const QString& name) {
  ConfigController* config = links_.config;
  if (!config) return;
  // Unsaved edits stop the switch before anything is published or stored: the user sees the
  // reminder, and the current profile and the open profile list stay as they are.
  if (config->bindableIsProfileChanged().value()) {
    showPopup(QStringLiteral("save_profile_reminder"));
    return;
  }
  bus_->publish("config.profile_name", name.toStdString());
  config->setProfileName(name);
  config->setProfileSelectOpened(false);
}
