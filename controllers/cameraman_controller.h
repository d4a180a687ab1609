// The automatic framing settings (zoom, follow speed, face offsets, on/off),
// kept in step with the frame pipeline over the topic "image_pipe", and the
// framing status that the settings window shows, asked for every 5 s while
// wanted. An edit publishes only the edited key; the numbers follow their
// ranges. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <QTimer>

#include "bus/qt/pubsub_service.h"
#include "controllers/slider_range.h"

namespace Tessik::Controls {

class CameramanController : public QObject {
  Q_OBJECT
  Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
  Q_PROPERTY(SliderRange* zoomRange READ zoomRange NOTIFY zoomRangeChanged)
  Q_PROPERTY(double speed READ speed WRITE setSpeed NOTIFY speedChanged)
  Q_PROPERTY(SliderRange* speedRange READ speedRange NOTIFY speedRangeChanged)
  Q_PROPERTY(double offsetX READ offsetX WRITE setOffsetX NOTIFY offsetXChanged)
  Q_PROPERTY(SliderRange* offsetXRange READ offsetXRange NOTIFY offsetXRangeChanged)
  Q_PROPERTY(double offsetY READ offsetY WRITE setOffsetY NOTIFY offsetYChanged)
  Q_PROPERTY(SliderRange* offsetYRange READ offsetYRange NOTIFY offsetYRangeChanged)
  Q_PROPERTY(bool toggle READ toggle WRITE setToggle NOTIFY toggleChanged)
  Q_PROPERTY(bool toggleDebugStatsUpdate READ toggleDebugStatsUpdate WRITE setToggleDebugStatsUpdate NOTIFY
                 toggleDebugStatsUpdateChanged)
  Q_PROPERTY(QString debugStats READ debugStats WRITE setDebugStats NOTIFY debugStatsChanged)
 public:
  // Announces this object as the QML singleton "CameramanController" (module
  // "Tessik.Controls.CameramanController" 0.1).
  explicit CameramanController(QObject* parent);

  // When the service lives: subscribes "image_pipe.cameraman_info",
  // "image_pipe.set_cameraman" and "image_pipe.cameraman_debug_stats", and
  // starts the statistics timer (objectName "cameramanDebugStatsTimer", 5000 ms).
  void initPubsub(const QPointer<Tessik::Pubsub::Service>& service);

  double zoom() const { return zoom_.value(); }
  double speed() const { return speed_.value(); }
  double offsetX() const { return offsetX_.value(); }
  double offsetY() const { return offsetY_.value(); }
  bool toggle() const { return toggle_.value(); }
  bool toggleDebugStatsUpdate() const { return toggleDebugStatsUpdate_.value(); }
  QString debugStats() const { return debugStats_.value(); }
  // QML writes: a new value is signalled twice; the five settings publish.
  void setZoom(double value);
  void setSpeed(double value);
  void setOffsetX(double value);
  void setOffsetY(double value);
  void setToggle(bool value);
  void setToggleDebugStatsUpdate(bool value);
  void setDebugStats(const QString& value);
  SliderRange* zoomRange() { return &zoomRange_; }
  SliderRange* speedRange() { return &speedRange_; }
  SliderRange* offsetXRange() { return &offsetXRange_; }
  SliderRange* offsetYRange() { return &offsetYRange_; }

 Q_SIGNALS:
  void zoomChanged();
  void zoomChangedFromQml();
  void zoomRangeChanged();
  void speedChanged();
  void speedChangedFromQml();
  void speedRangeChanged();
  void offsetXChanged();
  void offsetXChangedFromQml();
  void offsetXRangeChanged();
  void offsetYChanged();
  void offsetYChangedFromQml();
  void offsetYRangeChanged();
  void toggleChanged();
  void toggleChangedFromQml();
  void toggleDebugStatsUpdateChanged();
  void toggleDebugStatsUpdateChangedFromQml();
  void debugStatsChanged();
  void debugStatsChangedFromQml();
  void debugStatsUpdated();

 private:
  void publish(const char* key, const nlohmann::json& value);
  void onInfo(const Event::EventPtr& event);
  void onSet(const Event::EventPtr& event);
  void onDebugStats(const Event::EventPtr& event);
  void updateCameramanDebugStats();

  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(CameramanController, double, zoom_, 0.0, &CameramanController::zoomChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(CameramanController, double, speed_, 0.0, &CameramanController::speedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(CameramanController, double, offsetX_, 0.0, &CameramanController::offsetXChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(CameramanController, double, offsetY_, 0.0, &CameramanController::offsetYChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(CameramanController, bool, toggle_, false, &CameramanController::toggleChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(CameramanController, bool, toggleDebugStatsUpdate_, true, &CameramanController::toggleDebugStatsUpdateChanged)
  Q_OBJECT_BINDABLE_PROPERTY(CameramanController, QString, debugStats_, &CameramanController::debugStatsChanged)
  SliderRange zoomRange_;
  SliderRange speedRange_;
  SliderRange offsetXRange_;
  SliderRange offsetYRange_;
  QTimer* debugStatsTimer_ = nullptr;
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::Controls
