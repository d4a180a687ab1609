// The popup requests that reach QML (PopupController), and the resume from
// sleep that makes the camera reconnect (NativeEventHandler). GUI thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include "bus/event.h"
#include "bus/qt/pubsub_service.h"

// QML shows and hides popups by id on these signals; the bus carries only
// show requests ("ui.show_popup" with the id as a JSON string).
class PopupController : public QObject {
  Q_OBJECT
 public:
  // Announces this object as the QML singleton "PopupController" (module
  // "Tessik.PopupController" 0.1).
  explicit PopupController(QObject* parent);

  // Replaces any earlier service; subscribes "ui.show_popup" while it exists.
  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

 Q_SIGNALS:
  void showPopup(QString id);
  void hidePopup(QString id);

 private:
  void onShowPopup(const Event::EventPtr& event);

  QPointer<Tessik::Pubsub::Service> service_;
  bus::Subscription showPopup_;  // last: ends before the rest goes
};

// The fields of a native window message that the filter reads; on Windows the
// message pointer is the system's own message record, which starts the same
// way after its window handle.
struct NativeMessage {
  void* hwnd = nullptr;
  unsigned int message = 0;
  quintptr wParam = 0;
  qintptr lParam = 0;
};

struct NativeEventHandler : public QAbstractNativeEventFilter {
  static constexpr unsigned int kPowerBroadcast = 0x218;
  static constexpr quintptr kResumeSuspend = 7;

  ~NativeEventHandler() override;

  // Stores the service; subscribes nothing.
  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  // A resume-from-suspend power broadcast runs onResumed. Always false, so Qt
  // handles every message as usual; the result is never written.
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  // The resume step, for every source of the news (the power broadcast, the
  // login manager's sleep signal): while the service exists, one INFO line and
  // ("sonix", "hard_reset") with null data.
  void onResumed();

  QPointer<Tessik::Pubsub::Service> service;
};
