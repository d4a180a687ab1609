// Test fixture: one application object per test program (its bus endpoint
// "qt_app" can be named only once), an observer endpoint that sees what it
// publishes, and events injected from another source. The windows are the
// program's placeholder documents.
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "bus/event.h"
#include "bus/qt/qml_engine.h"

struct AppRig {
  std::shared_ptr<Event::Endpoint> observer;
  App* app = nullptr;

  // `sleepBus` is where the login manager's signal is followed; by default a
  // connection that is not connected, so no resume source.
  explicit AppRig(const QDBusConnection& sleepBus = QDBusConnection(QStringLiteral("none"))) {
    auto hub = Event::Center::instance();
    hub->started.store(false);
    app = new App(QCoreApplication::instance(), sleepBus);
    observer = Event::Endpoint::create("observer");
    hub->started.store(true);
    hub->dispatch();
    published();  // what construction published is not the tests' business
  }
  // The windows go with the application object; their engine's threads end
  // before the test program's exit handlers run, as the program's do.
  ~AppRig() {
    delete app;
    endQmlEngineThreads();
    Event::Center::instance()->started.store(false);
  }

  static void inject(const std::string& topic, const std::string& event, const nlohmann::json& data) {
    Event::publish("tester", topic, event, data);
  }

  // What the application object published since the last call, as
  // "topic.event data".
  std::vector<std::string> published() {
    std::vector<std::string> out;
    Event::EventPtr e;
    while (observer->queue()->pop(e)) {
      if (e->source == "qt_app") out.push_back(e->topic + "." + e->event + " " + e->data.dump());
    }
    return out;
  }
};
