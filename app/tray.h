// The program's icon in the system tray and its context menu: the way back
// to the hidden windows, to the profiles, the settings, a few requests to the
// services library, and out. GUI thread only.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>

#include "app/feedback_controller.h"
#include "app/popups.h"
#include "app/window_controller.h"
#include "bus/event.h"
#include "bus/qt/pubsub_service.h"
#include "controllers/config_controller.h"

class TrayController : public QSystemTrayIcon {
 public:
  // The controllers the tray reaches that are built after it; until they are
  // linked, their entries and events do nothing.
  struct Links {
    QPointer<Tessik::Window::WindowController> windows;
    QPointer<PopupController> popups;
    QPointer<ConfigController> config;
  };

  // Shows `icon` with the menu. `bus` (it must exist) carries the tray's
  // events and requests, `feedback` serves the help entry, `quit` is the Quit
  // entry; each outlives the tray, like `parent`.
  TrayController(const QIcon& icon, Tessik::Pubsub::Service* bus, FeedbackController* feedback,
                 std::function<void()> quit, QObject* parent);

  void link(Links links);

  void onActivated(QSystemTrayIcon::ActivationReason reason);
  // Rebuilds the "Profile" submenu from the keys of a JSON object, in byte order.
  void onProfileInfo(const Event::EventPtr& event);

 private:
  void showPopup(const QString& id);
  void openControls();
  void chooseProfile(const QString& name);

  Tessik::Pubsub::Service* bus_;
  FeedbackController* feedback_;
  std::function<void()> quit_;
  Links links_;
  QMenu menu_;
  QMenu* profiles_;  // owned by menu_
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};
