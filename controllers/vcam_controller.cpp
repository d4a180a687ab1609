/*
 * Turns bus messages about the image pipeline into properties the windows can read. The
 * constructor announces the object, and initPubsub later ties each topic to a handler that checks
 * the payload and passes it to storeIfChanged. A payload of the wrong type becomes 0 or false for
 * the rates and the flag, but leaves the user text as it was.
 */
#include "controllers/vcam_controller.h"

#include <QStringList>

#include "bus/json_number.h"
#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"

namespace Tessik::Controls {

using Json = nlohmann::json;

namespace {

// A number of any kind, cut toward zero (saturated at the ends of int);
// anything else counts as 0.
int rateOf(const Json& value) { return numbers::JsonToInt32(value).value_or(0); }

}  // namespace

VcamController::VcamController(QObject* parent) : QObject(parent) {
  reserveBindingData(fpsOutput_, fpsInput_, vcamUser_, vcamUsed_);
  QmlSingleton<VcamController>::announce(this);
}

void VcamController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  // Old handlers go first, even for a null service, so a repeated call does not leave two handlers
  // per topic.
  subscriptions_.reset();
  service_ = service;
  if (!service_) return;
  subscriptions_ += service_->subscribe("image_pipe.fps_output", [this](const Event::EventPtr& e) {
    storeIfChanged(fpsOutput_, rateOf(e->data));
  });
  subscriptions_ += service_->subscribe("image_pipe.fps_input", [this](const Event::EventPtr& e) {
    storeIfChanged(fpsInput_, rateOf(e->data));
  });
  subscriptions_ +=
      service_->subscribe("image_pipe.vcam_user_info", [this](const Event::EventPtr& e) { onUserInfo(e->data); });
  subscriptions_ += service_->subscribe("image_pipe.vcam_used", [this](const Event::EventPtr& e) {
    // The type check comes first because get<bool> throws on other types; a number 1 therefore
    // reads as false.
    setVcamUsed(e->data.is_boolean() && e->data.get<bool>());
  });
}

void VcamController::setVcamUsed(bool value) { storeIfChanged(vcamUsed_, value); }

void VcamController::onUserInfo(const Json& data) {
  if (!data.is_object()) return;
  QString text;
  // An "error" key wins even when "names" is present too.
  if (data.contains("error")) {
    text = QStringLiteral("<Invalid>");
  } else {
    auto names = data.find("names");
    if (names == data.end() || !names->is_array()) return;
    QStringList parts;
    // Entries that are not strings are skipped: ["a", 5, "b"] gives "a, b", and an empty array
    // clears the text.
    for (const Json& name : *names)
      if (name.is_string()) parts << QString::fromStdString(name.get<std::string>());
    text = parts.join(QStringLiteral(", "));
  }
  storeIfChanged(vcamUser_, text);
}

}  // namespace Tessik::Controls
