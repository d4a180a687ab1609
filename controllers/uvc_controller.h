// The camera's thirteen standard UVC controls, the automatic modes of exposure
// and white balance, and the backend's raw control report and feature list,
// over the bus topic "uvc". Only the control QML edited is published, as a
// whole number; ranges come from "uvc.uvc_info", values from "uvc.uvc_set"
// events of other endpoints. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <initializer_list>
#include <string>

#include "bus/qt/pubsub_service.h"
#include "controllers/slider_range.h"

namespace Tessik::Controls {

// Numbered as the backend's control list.
enum class UvcControl {
// The numbers double as indexes into kInfo in the source file and as the loop counter of the
// constructor. They must run from 0 without gaps, and a new control also needs a kInfo entry, a
// case in slot() and a higher kControls.
Exposure = 0, Whitebalance = 1, Saturation = 2, Hue = 3, Zoom = 4, Gain = 5, Backlight = 6, Brightness = 7, Contrast = 8, Sharpness = 9, Pan = 10, Tilt = 11, Roll = 12 };

// The payload key of a control ("exposure" ... "roll").
const char* uvcControlKey(UvcControl control);
// The control of a payload key; false for any other key ("powerline", "gamma").
bool uvcControlOfKey(const std::string& key, UvcControl& control);

// Each control has a cell, a SliderRange and two signals. Changed follows any change of the cell,
// whoever caused it; ChangedFromQml follows QML writes only and is what triggers a publication.
// Writing through a setter therefore reaches the bus, while the handlers of bus events store into
// the cells directly. A new control value from the bus must never go through a setter, or it would
// be sent out again.
class UvcController : public QObject {
  Q_OBJECT
  Q_PROPERTY(double exposure READ exposure WRITE setExposure NOTIFY exposureChanged)
  Q_PROPERTY(bool exposureAuto READ exposureAuto WRITE setExposureAuto NOTIFY exposureAutoChanged)
  Q_PROPERTY(bool exposureAutoFace READ exposureAutoFace WRITE setExposureAutoFace NOTIFY exposureAutoFaceChanged)
  Q_PROPERTY(SliderRange* exposureRange READ exposureRange NOTIFY exposureRangeChanged)
  Q_PROPERTY(double whitebalance READ whitebalance WRITE setWhitebalance NOTIFY whitebalanceChanged)
  Q_PROPERTY(bool whitebalanceAuto READ whitebalanceAuto WRITE setWhitebalanceAuto NOTIFY whitebalanceAutoChanged)
  Q_PROPERTY(SliderRange* whitebalanceRange READ whitebalanceRange NOTIFY whitebalanceRangeChanged)
  Q_PROPERTY(double saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)
  Q_PROPERTY(SliderRange* saturationRange READ saturationRange NOTIFY saturationRangeChanged)
  Q_PROPERTY(double hue READ hue WRITE setHue NOTIFY hueChanged)
  Q_PROPERTY(SliderRange* hueRange READ hueRange NOTIFY hueRangeChanged)
  Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
  Q_PROPERTY(SliderRange* zoomRange READ zoomRange NOTIFY zoomRangeChanged)
  Q_PROPERTY(double gain READ gain WRITE setGain NOTIFY gainChanged)
  Q_PROPERTY(SliderRange* gainRange READ gainRange NOTIFY gainRangeChanged)
  Q_PROPERTY(double backlight READ backlight WRITE setBacklight NOTIFY backlightChanged)
  Q_PROPERTY(SliderRange* backlightRange READ backlightRange NOTIFY backlightRangeChanged)
  Q_PROPERTY(double brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
  Q_PROPERTY(SliderRange* brightnessRange READ brightnessRange NOTIFY brightnessRangeChanged)
  Q_PROPERTY(double contrast READ contrast WRITE setContrast NOTIFY contrastChanged)
  Q_PROPERTY(SliderRange* contrastRange READ contrastRange NOTIFY contrastRangeChanged)
  Q_PROPERTY(double sharpness READ sharpness WRITE setSharpness NOTIFY sharpnessChanged)
  Q_PROPERTY(SliderRange* sharpnessRange READ sharpnessRange NOTIFY sharpnessRangeChanged)
  Q_PROPERTY(double pan READ pan WRITE setPan NOTIFY panChanged)
  Q_PROPERTY(SliderRange* panRange READ panRange NOTIFY panRangeChanged)
  Q_PROPERTY(double tilt READ tilt WRITE setTilt NOTIFY tiltChanged)
  Q_PROPERTY(SliderRange* tiltRange READ tiltRange NOTIFY tiltRangeChanged)
  Q_PROPERTY(double roll READ roll WRITE setRoll NOTIFY rollChanged)
  Q_PROPERTY(SliderRange* rollRange READ rollRange NOTIFY rollRangeChanged)
  Q_PROPERTY(QString uvcInfoRaw READ uvcInfoRaw NOTIFY uvcInfoRawChanged)
  Q_PROPERTY(QString features READ features NOTIFY featuresChanged)
 public:
  // Announces this object as the QML singleton "UvcController" (module
  // "Tessik.Controls.UvcController" 0.1).
  explicit UvcController(QObject* parent);

  // Subscribes "uvc.uvc_info", "uvc.features" and "uvc.uvc_set" when the service lives.
  void initPubsub(const QPointer<Tessik::Pubsub::Service>& service);

  // Any control by its number, as the QML accessors below.
  double control(UvcControl control) const;
  // Counts as a QML edit even when called from C++: a changed value is published. Bus handlers use
  // assignControl() instead.
  void setControl(UvcControl control, double value);
  // The range is a member of this controller, so the caller must neither delete it nor keep it
  // longer than the controller.
  SliderRange* controlRange(UvcControl control);

  // The named accessors only forward a fixed enumerator, so the logic for reading and writing
  // stays in control() and setControl().
  double exposure() const { return control(UvcControl::Exposure); }
  void setExposure(double value) { setControl(UvcControl::Exposure, value); }
  // Returns the same pointer for the controller's whole life; a report changes the values inside
  // the range, not the object.
  SliderRange* exposureRange() { return &exposureRange_; }
  double whitebalance() const { return control(UvcControl::Whitebalance); }
  void setWhitebalance(double value) { setControl(UvcControl::Whitebalance, value); }
  SliderRange* whitebalanceRange() { return &whitebalanceRange_; }
  double saturation() const { return control(UvcControl::Saturation); }
  void setSaturation(double value) { setControl(UvcControl::Saturation, value); }
  SliderRange* saturationRange() { return &saturationRange_; }
  double hue() const { return control(UvcControl::Hue); }
  void setHue(double value) { setControl(UvcControl::Hue, value); }
  SliderRange* hueRange() { return &hueRange_; }
  double zoom() const { return control(UvcControl::Zoom); }
  void setZoom(double value) { setControl(UvcControl::Zoom, value); }
  SliderRange* zoomRange() { return &zoomRange_; }
  double gain() const { return control(UvcControl::Gain); }
  void setGain(double value) { setControl(UvcControl::Gain, value); }
  SliderRange* gainRange() { return &gainRange_; }
  double backlight() const { return control(UvcControl::Backlight); }
  void setBacklight(double value) { setControl(UvcControl::Backlight, value); }
  SliderRange* backlightRange() { return &backlightRange_; }
  double brightness() const { return control(UvcControl::Brightness); }
  void setBrightness(double value) { setControl(UvcControl::Brightness, value); }
  SliderRange* brightnessRange() { return &brightnessRange_; }
  double contrast() const { return control(UvcControl::Contrast); }
  void setContrast(double value) { setControl(UvcControl::Contrast, value); }
  SliderRange* contrastRange() { return &contrastRange_; }
  double sharpness() const { return control(UvcControl::Sharpness); }
  void setSharpness(double value) { setControl(UvcControl::Sharpness, value); }
  SliderRange* sharpnessRange() { return &sharpnessRange_; }
  double pan() const { return control(UvcControl::Pan); }
  void setPan(double value) { setControl(UvcControl::Pan, value); }
  SliderRange* panRange() { return &panRange_; }
  double tilt() const { return control(UvcControl::Tilt); }
  void setTilt(double value) { setControl(UvcControl::Tilt, value); }
  SliderRange* tiltRange() { return &tiltRange_; }
  double roll() const { return control(UvcControl::Roll); }
  void setRoll(double value) { setControl(UvcControl::Roll, value); }
  SliderRange* rollRange() { return &rollRange_; }
  bool exposureAuto() const { return exposureAuto_.value(); }
  // Turning it on publishes "auto" or "autoface", depending on exposureAutoFace. Turning it off
  // sets exposure to -2 and gain to 0 and publishes both.
  void setExposureAuto(bool value);
  bool exposureAutoFace() const { return exposureAutoFace_.value(); }
  // Goes through the same step as exposureAuto. While that is on, this flag switches the published
  // word between "auto" and "autoface"; while it is off, a change publishes the manual start
  // values again.
  void setExposureAutoFace(bool value);
  bool whitebalanceAuto() const { return whitebalanceAuto_.value(); }
  // Turning it on publishes {"whitebalance":"auto"}; turning it off sets white balance to 4900 and
  // publishes that.
  void setWhitebalanceAuto(bool value);
  // The last "uvc.uvc_info" as compact JSON, "n/a" before it.
  QString uvcInfoRaw() const { return uvcInfoRaw_.value(); }
  // The last "uvc.features" as compact JSON, empty before it.
  QString features() const { return features_.value(); }

 Q_SIGNALS:
  // Emitted by the cell itself, so it covers QML writes, bus values and the step into manual mode.
  // That step emits it even when the value stays the same.
  void exposureChanged();
  // Connected to the publication of this one control. Emitting it for a value that came from the
  // bus would send that value back.
  void exposureChangedFromQml();
  void exposureAutoChanged();
  // Together with exposureAutoFaceChangedFromQml it runs applyExposureAuto(). A mode that arrives
  // over the bus emits only the plain Changed signals, so it does not reset exposure and gain.
  void exposureAutoChangedFromQml();
  void exposureAutoFaceChanged();
  void exposureAutoFaceChangedFromQml();
  // Stands for the range object as a whole. A moved limit is signalled by the range itself, for
  // example as its minChanged.
  void exposureRangeChanged();
  void whitebalanceChanged();
  void whitebalanceChangedFromQml();
  void whitebalanceAutoChanged();
  // Runs applyWhitebalanceAuto(), which publishes the mode and, when it was turned off, the manual
  // start value.
  void whitebalanceAutoChangedFromQml();
  void whitebalanceRangeChanged();
  void saturationChanged();
  void saturationChangedFromQml();
  void saturationRangeChanged();
  void hueChanged();
  void hueChangedFromQml();
  void hueRangeChanged();
  void zoomChanged();
  void zoomChangedFromQml();
  void zoomRangeChanged();
  void gainChanged();
  void gainChangedFromQml();
  void gainRangeChanged();
  void backlightChanged();
  void backlightChangedFromQml();
  void backlightRangeChanged();
  void brightnessChanged();
  void brightnessChangedFromQml();
  void brightnessRangeChanged();
  void contrastChanged();
  void contrastChangedFromQml();
  void contrastRangeChanged();
  void sharpnessChanged();
  void sharpnessChangedFromQml();
  void sharpnessRangeChanged();
  void panChanged();
  void panChangedFromQml();
  void panRangeChanged();
  void tiltChanged();
  void tiltChangedFromQml();
  void tiltRangeChanged();
  void rollChanged();
  void rollChangedFromQml();
  void rollRangeChanged();
  // Follows only a report whose text differs from the last one, while uvcInfoUpdated comes with
  // every report.
  void uvcInfoRawChanged();
  // Follows only a changed list; a features event does not emit uvcInfoUpdated.
  void featuresChanged();
  // After every publication of controls and every report or set event.
  void uvcInfoUpdated();

 private:
  // Bounds the constructor's loop over UvcControl and kInfo. It is the last enumerator plus one,
  // Roll = 12 giving 13, and has to grow with them.
  static constexpr int kControls = 13;
  // A control's cell and range.
  struct Slot {
    // A handle on the member property, not a copy of its value: a write through it changes the
    // property and emits its Changed signal.
    QBindable<double> cell;
    // Points to a member of the controller; null only for a number outside the enum.
    SliderRange* range;
  };
  // The one place that maps a control to its members. It returns by value, which is cheap because
  // both parts only refer to the members.
  Slot slot(UvcControl control);
  // Stores a value that came from the bus (or the mode switch): Changed only.
  void assignControl(UvcControl control, double value);
  // Takes a list so that a mode switch can send exposure and gain as one event. Does nothing, not
  // even emit uvcInfoUpdated, when the service is gone.
  void publishControls(std::initializer_list<UvcControl> controls);
  // Called after the flags are stored, as it reads them from their cells rather than from
  // arguments.
  void applyExposureAuto();
  void applyWhitebalanceAuto();
  // Private because the QML property is read-only: the text changes only through a "uvc.uvc_info"
  // event. The same goes for setFeatures() and its event.
  void setUvcInfoRaw(const QString& value);
  void setFeatures(const QString& value);
  // Updates ranges only; the cells then move because they follow their range's current value.
  void onUvcInfo(const Event::EventPtr& event);
  void onFeatures(const Event::EventPtr& event);
  // Skips unknown keys and values of an unfit type one by one, so the rest of the event still
  // applies.
  void onUvcSet(const Event::EventPtr& event);

  // Turns null by itself when the service is destroyed, so each publishing method tests it first.
  QPointer<Tessik::Pubsub::Service> service_;
  // The cells are declared before the ranges, so they exist when the constructor ties each to its
  // range and outlive it at the end. The number in each line is the value at construction, such as
  // 50 for exposure, and is unrelated to the -2 of the step into manual mode.
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, double, exposure_, 50, &UvcController::exposureChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, double, whitebalance_, 4500, &UvcController::whitebalanceChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, double, saturation_, 50, &UvcController::saturationChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, double, hue_, 0, &UvcController::hueChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, double, zoom_, 50, &UvcController::zoomChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, double, gain_, 50, &UvcController::gainChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, double, backlight_, 0, &UvcController::backlightChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, double, brightness_, 0, &UvcController::brightnessChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, double, contrast_, 32, &UvcController::contrastChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, double, sharpness_, 3, &UvcController::sharpnessChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, double, pan_, 0, &UvcController::panChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, double, tilt_, 0, &UvcController::tiltChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, double, roll_, 0, &UvcController::rollChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, bool, exposureAuto_, false, &UvcController::exposureAutoChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, bool, exposureAutoFace_, false,
                                       &UvcController::exposureAutoFaceChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, bool, whitebalanceAuto_, false,
                                       &UvcController::whitebalanceAutoChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UvcController, QString, uvcInfoRaw_, QStringLiteral("n/a"),
                                       &UvcController::uvcInfoRawChanged)
  Q_OBJECT_BINDABLE_PROPERTY(UvcController, QString, features_, &UvcController::featuresChanged)
  SliderRange exposureRange_;
  // Members are built in the order of declaration, so the constructor's initializer list keeps to
  // the same order.
  SliderRange whitebalanceRange_;
  SliderRange saturationRange_;
  SliderRange hueRange_;
  SliderRange zoomRange_;
  SliderRange gainRange_;
  SliderRange backlightRange_;
  SliderRange brightnessRange_;
  SliderRange contrastRange_;
  SliderRange sharpnessRange_;
  SliderRange panRange_;
  SliderRange tiltRange_;
  SliderRange rollRange_;
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::Controls
