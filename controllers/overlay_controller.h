// The picture overlays the pipeline draws: the name badge (its own object,
// `nameBadge`) and the decorative frame chosen from the interface's list
// (`framePath`). The badge publishes only the field QML changed; the frame is
// published on every change, whatever its source. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>

#include "bus/qt/pubsub_service.h"

namespace Tessik::Controls {

class NameBadge : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QString subtitle READ subtitle WRITE setSubtitle NOTIFY subtitleChanged)
  Q_PROPERTY(QString logoPath READ logoPath WRITE setLogoPath NOTIFY logoPathChanged)
  Q_PROPERTY(QString position READ position WRITE setPosition NOTIFY positionChanged)
 public:
  explicit NameBadge(QObject* parent);

  bool enabled() const { return enabled_.value(); }
  QString name() const { return name_.value(); }
  QString subtitle() const { return subtitle_.value(); }
  QString logoPath() const { return logoPath_.value(); }
  QString position() const { return position_.value(); }
  // QML writes: a new value raises the change signal, then the FromQml one.
  void setEnabled(bool value);
  void setName(const QString& value);
  void setSubtitle(const QString& value);
  void setLogoPath(const QString& value);
  void setPosition(const QString& value);

  // The backend's record: each known member sets its field (the change signal
  // only); a member of the wrong kind counts as false or the empty text.
  void applyFromBus(const nlohmann::json& data);

 Q_SIGNALS:
  void enabledChanged();
  void enabledChangedFromQml();
  void nameChanged();
  void nameChangedFromQml();
  void subtitleChanged();
  void subtitleChangedFromQml();
  void logoPathChanged();
  void logoPathChangedFromQml();
  void positionChanged();
  void positionChangedFromQml();

 private:
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(NameBadge, bool, enabled_, false, &NameBadge::enabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY(NameBadge, QString, name_, &NameBadge::nameChanged)
  Q_OBJECT_BINDABLE_PROPERTY(NameBadge, QString, subtitle_, &NameBadge::subtitleChanged)
  Q_OBJECT_BINDABLE_PROPERTY(NameBadge, QString, logoPath_, &NameBadge::logoPathChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(NameBadge, QString, position_, QStringLiteral("BL"), &NameBadge::positionChanged)
};

class OverlayController : public QObject {
  Q_OBJECT
  Q_PROPERTY(Tessik::Controls::NameBadge* nameBadge READ nameBadge NOTIFY nameBadgeChanged)
  Q_PROPERTY(QString framePath READ framePath WRITE setFramePath NOTIFY framePathChanged)
 public:
  // Announces this object as the QML singleton "OverlayController" (module
  // "Tessik.Controls.OverlayController" 0.1).
  explicit OverlayController(QObject* parent);

  // Subscribes "image_pipe.name_overlay", "image_pipe.change_custom_frame" and
  // "image_pipe.name_overlay_logo_error" when the service lives.
  void initPubsub(const QPointer<Tessik::Pubsub::Service>& service);

  NameBadge* nameBadge() { return &badge_; }
  QString framePath() const { return framePath_.value(); }
  void setFramePath(const QString& value);

 Q_SIGNALS:
  void nameBadgeChanged();
  void framePathChanged();
  void framePathChangedFromQml();
  void logoError(const QString& errorMessage);

 private:
  void publishBadge(const char* key, const nlohmann::json& value);
  void publishFrame();

  NameBadge badge_;
  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(OverlayController, QString, framePath_, QStringLiteral(""), &OverlayController::framePathChanged)
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::Controls
