// Whether the program starts when the user logs in: a setting the services
// library owns and reports ("ux.ux_info"); a QML write asks it to change
// ("ux.set_ux"). The program never touches the start-up entries itself. GUI
// thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>

#include <nlohmann/json_fwd.hpp>

#include "bus/qt/pubsub_service.h"

namespace Tessik::Ux {

class UxController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool runOnStartup READ runOnStartup WRITE setRunOnStartup NOTIFY runOnStartupChanged BINDABLE
                 bindableRunOnStartup)
 public:
  // No parent: the application object holds it as a member. Announces this
  // object as the QML singleton "UxController" (module "Tessik.Ux.UxController" 0.1).
  UxController();

  // Subscribes "ux.ux_info" when the service lives.
  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  bool runOnStartup() const { return runOnStartup_.value(); }
  QBindable<bool> bindableRunOnStartup() { return &runOnStartup_; }
  // A QML write: a different value is signalled twice and published.
  void setRunOnStartup(bool value);

 Q_SIGNALS:
  void runOnStartupChanged();
  void runOnStartupChangedFromQml();

 private:
  void publish();
  void onUxInfo(const nlohmann::json& data);

  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxController, bool, runOnStartup_, true, &UxController::runOnStartupChanged)
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::Ux
