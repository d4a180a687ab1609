// The program's icon in the system tray and its context menu: the way back
// to the hidden windows, to the profiles, the settings, a few requests to the
// services library, and out. Everything it reaches goes through the
// application object, its parent. GUI thread only.
#pragma once

#include <QMenu>
#include <QSystemTrayIcon>

#include "bus/event.h"

class App;

class TrayController : public QSystemTrayIcon {
 public:
  // Needs the application object's bus service, popup, feedback and window
  // controllers reachable through it (the popup and window controllers only
  // by the time an event or an entry arrives). Shows the icon.
  explicit TrayController(App* app);

  void onActivated(QSystemTrayIcon::ActivationReason reason);
  // Rebuilds the "Profile" submenu from the keys of a JSON object, in byte order.
  void onProfileInfo(const Event::EventPtr& event);

 private:
  void chooseProfile(const QString& name);

  App* app_;  // parent; outlives this object
  QMenu menu_;
  QMenu* profiles_;  // owned by menu_
};
