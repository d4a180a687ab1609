// The window controller over the real Qt bus service, with stub documents of
// its own (and the program's placeholders), on one offscreen 1920x1080 screen.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/popups.h"
#include "app/window_controller.h"
#include "bus/event.h"
#include "bus/qt/pubsub_service.h"
#include "bus/qt/qml_engine.h"
#include "bus/test_endpoint.h"
#include "controllers/audio_controller.h"
#include "controllers/awb_gain_controller.h"
#include "controllers/blur_controller.h"
#include "controllers/cameraman_controller.h"
#include "controllers/color_grading_controller.h"
#include "controllers/fw_update_controller.h"
#include "controllers/overlay_controller.h"
#include "controllers/sharpen_controller.h"
#include "controllers/system_controller.h"
#include "controllers/uvc_controller.h"
#include "controllers/ux_controller.h"
#include "platform/vandrel/vandrel_testapi.h"

using Json = nlohmann::json;
using Tessik::Window::BaseWindow;
using Tessik::Window::WindowController;
using Tessik::Window::WindowDocuments;
using State = QAuthState::Enum;
namespace vandrel_testing = platform::vandrel::testing;

namespace {

// Runs on for the whole program and is not reset between tests, so a test notes the count before
// its step and compares it afterwards.
int qmlWarnings = 0;
QtMessageHandler previousHandler = nullptr;

// Counts warnings and criticals, then hands each message on, counted or not, so that the earlier
// handler still gets the full log.
void countWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // The offscreen platform's own complaint about raise() is not the documents'.
  if ((type == QtWarningMsg || type == QtCriticalMsg) && !text.contains("does not support")) ++qmlWarnings;
  if (previousHandler) previousHandler(type, context, text);
}

// These are the property names of WindowController, which Rig::window reads by name and role()
// maps to document fields. The order matters too: lists gathered by looping over it, as in
// aFailedDocumentStopsTheLoading, are compared with expectations written in this order and not in
// loading order.
const char* const kRoles[] = {"main", "onboarding", "resolutionWarning", "setting", "referral", "animationKeyboard"};

const char* const kWindowStub = "import QtQuick\nimport QtQuick.Window\nWindow { width: 200; height: 150 }\n";
const char* const kItemStub = "import QtQuick\nItem {}\n";
// The width has no value, which is a syntax error: the document fails to compile and no root
// object comes of it.
const char* const kBrokenStub = "import QtQuick\nWindow { width: }\n";

// The resource paths below a root folder, role by role.
WindowDocuments mirrored(const QString& root) {
  const WindowDocuments r = WindowDocuments::resources();
  // The root and the path are joined without a separator, so this relies on the resource path
  // starting with a slash. All results share the prefix, so sorting them gives the same order as
  // sorting the resource paths.
  auto at = [&](const QUrl& url) { return QUrl::fromLocalFile(root + url.path()); };
  // Aggregate initialisation goes by position: this list must follow the field order of
  // WindowDocuments, or documents would swap roles without a compile error.
  return {at(r.main),     at(r.onboarding),        at(r.resolutionWarning), at(r.setting),
          at(r.referral), at(r.animationKeyboard), at(r.popups)};
}

// Returns a reference, so callers can read the URL or assign it. A name that matches none of the
// six windows falls through to the popup host, so a misspelt role would land there as well.
QUrl& role(WindowDocuments& d, const QString& name) {
  if (name == "main") return d.main;
  if (name == "onboarding") return d.onboarding;
  if (name == "resolutionWarning") return d.resolutionWarning;
  if (name == "setting") return d.setting;
  if (name == "referral") return d.referral;
  if (name == "animationKeyboard") return d.animationKeyboard;
  return d.popups;
}

// A folder of stub documents at the resource paths; `overrides` gives other
// text for some roles (an empty text: no file).
WindowDocuments writeStubs(const QString& root, const std::map<QString, QByteArray>& overrides = {}) {
  WindowDocuments documents = mirrored(root);
  for (const QString name : {"main", "onboarding", "resolutionWarning", "setting", "referral", "animationKeyboard",
                             "popups"}) {
    // The popup host must have an Item as its root and the windows a Window, so the default text
    // depends on the role.
    QByteArray text = name == "popups" ? kItemStub : kWindowStub;
    if (auto it = overrides.find(name); it != overrides.end()) text = it->second;
    // Only the file is left out. The URL stays in the returned set, so the loader still tries it
    // and meets a missing document.
    if (text.isEmpty()) continue;
    const QString path = role(documents, name).toLocalFile();
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Aborts the run, since a missing stub would otherwise show up later as a loading failure that
    // the test did not ask for.
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write(text);
  }
  return documents;
}

// The controller with every link, over a bus service of its own.
struct Rig {
  // Members are built in declaration order, and the service is given this endpoint, so it has to
  // stand above the service. The second endpoint listens to the bus as an outsider; published()
  // tells the controller's side from the rest by the source name.
  std::shared_ptr<Event::Endpoint> qt = running_endpoint("qt_app");
  std::shared_ptr<Event::Endpoint> observer = running_endpoint("observer");
  std::unique_ptr<Tessik::Pubsub::Service> service = std::make_unique<Tessik::Pubsub::Service>(qt, nullptr);
  AuthController auth{nullptr};
  ConfigController config{nullptr};
  Tessik::Preview::PreviewController preview{nullptr};
  Tessik::System::SonixController sonix{nullptr};
  Tessik::System::RawController raw{nullptr};
  Tessik::Controls::VcamController vcam{nullptr};
  // Not used by the controller, but the window modules' qmldirs import every
  // singleton, so a document importing them needs each one registered.
  Tessik::Controls::AudioController audio{nullptr};
  Tessik::Controls::AwbGainController awbGain{nullptr};
  Tessik::Controls::BlurController blur{nullptr};
  Tessik::Controls::CameramanController cameraman{nullptr};
  Tessik::Controls::ColorGradingController colorGrading{nullptr};
  Tessik::Controls::OverlayController overlay{nullptr};
  Tessik::Controls::SharpenController sharpen{nullptr};
  Tessik::Controls::UvcController uvc{nullptr};
  Tessik::System::FwUpdateController fwUpdate{nullptr};
  Tessik::System::SystemController system{nullptr};
  Tessik::Ux::UxController ux;
  PopupController popups{nullptr};
  // Held by pointer so that a test can destroy the controller alone and then watch the bus, the
  // service and the engine, which live on.
  std::unique_ptr<WindowController> windows = std::make_unique<WindowController>(nullptr);

  Rig() {
    // The calls keep the order the controller's header asks for. No documents are loaded here:
    // tests that need windows go through loaded() or call initializeWindows themselves.
    windows->setApplication(qGuiApp);
    windows->initPubsub(service.get());
    windows->setAuthController(&auth);
    windows->setConfigController(&config);
    windows->setPreviewController(&preview);
    windows->setSonixController(&sonix);
    windows->setRawController(&raw);
    windows->setVcamController(&vcam);
  }
  // The controller goes first: the service keeps handlers that point into it.
  ~Rig() { windows.reset(); }

  // What the controller published since the last call, as "topic.event data".
  std::vector<std::string> published() {
    std::vector<std::string> out;
    Event::EventPtr e;
    // Empties the queue, so each event is reported once. Events put in by deliver() carry the
    // source "backend" and are dropped by the name check. Null data is dumped as the word null,
    // which is why expected lines read like "ui.hide_app null".
    while (observer->queue()->pop(e)) {
      if (e->source == qt->name()) out.push_back(e->topic + "." + e->event + " " + e->data.dump());
    }
    return out;
  }
  // Uses up the queue as published() does: lines that do not match are lost. To look for two
  // different lines among the same events, take one published() list and search it, as openByState
  // does. The whole line has to match, data included.
  int count(const std::string& line) {
    int n = 0;
    for (const auto& p : published()) n += p == line;
    return n;
  }
  // An event from elsewhere, handled by the service now.
  void deliver(const std::string& topic, const std::string& event, const Json& data) {
    // Publishing only queues the event. The poll is invoked on an object of this same thread, so
    // it runs as a direct call and has returned before deliver() does; tests can check the outcome
    // on their next line.
    Event::publish("backend", topic, event, data);
    QMetaObject::invokeMethod(service.get(), "poll");
  }
  // The method is the name as it stands after "rpc." in a published request:
  // "rpc.color_correction.stop" is answered as "color_correction.stop". Leaving the error out
  // sends null, which stands for success.
  void reply(const std::string& method, const Json& result, const Json& error = nullptr) {
    deliver("rpc_response", "", Json{{"method", method}, {"result", result}, {"error", error}});
  }

  // Reads the property through the meta-object, so a name from kRoles is enough. An unknown name
  // gives an empty variant and from it a null pointer.
  BaseWindow* window(const QString& name) {
    return qobject_cast<BaseWindow*>(windows->property(name.toUtf8().constData()).value<QObject*>());
  }
  // Every window hidden, each at a place of its own far from the others.
  void park() {
    // Needs loaded documents, as it uses every companion's quick window. Neighbours end up 120
    // pixels apart across and 50 down, from (1000, 700) to (1600, 950). Both distances exceed the
    // cascade step of 32, so parked windows are not near one another, nor near the low coordinates
    // the cascade tests work with.
    int i = 0;
    for (BaseWindow* w : windows->windows()) {
      w->close();
      w->quickWindow()->setPosition(1000 + 120 * i, 700 + 50 * i);
      ++i;
    }
    // Discards what the closing just published, so a test that parks starts with an empty record.
    published();
  }
};

// The messages logged at level 2 under the tag "qt", in logging order. Tests that use it reset the
// log first, so lines from earlier cases do not get in.
std::vector<std::string> errorLines() {
  std::vector<std::string> out;
  for (const auto& line : vandrel_testing::logged())
    if (line.level == 2 && line.tag == "qt") out.push_back(line.message);
  return out;
}

}  // namespace

class WindowControllerTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Written once in initTestCase and only read afterwards, so all tests can share it. A test that
  // needs different text takes a set from stubsWith instead.
  WindowDocuments stubs_;
  int cases_ = 0;

  // A fresh folder per call, so each failing case has documents of its own.
  WindowDocuments stubsWith(const std::map<QString, QByteArray>& overrides) {
    // The counter makes the folders case0, case1 and so on. The QML engine outlives each rig and
    // caches compiled documents by URL, so a reused path could bring back the text of an earlier
    // case.
    return writeStubs(dir_.filePath(QString("case%1").arg(cases_++)), overrides);
  }

  // The rig is on the heap because its controllers' addresses were handed to the window controller
  // and must not change when the rig is returned.
  std::unique_ptr<Rig> loaded() {
    auto rig = std::make_unique<Rig>();
    const absl::Status status = rig->windows->initializeWindows(stubs_);
    // The QtTest check macros return without a value and so cannot be used in a helper that
    // returns one; qFatal ends the run with the loader's message.
    if (!status.ok()) qFatal("%s", status.ToString().c_str());
    // Also drops the "ui.hide_app" that loading publishes, so tests count only what they cause
    // themselves.
    rig->park();
    return rig;
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // Installed before any document is loaded. The handler it replaces is kept, since
    // countWarnings passes every message on to it.
    previousHandler = qInstallMessageHandler(countWarnings);
    stubs_ = writeStubs(dir_.filePath("stubs"));
    vandrel_testing::reset();
    // The popup host imports the application object's module; creating the
    // host reads nothing of it, so a bare object stands in (for the whole run).
    qmlRegisterSingletonInstance("Tessik", 0, 1, "App", new QObject);
  }

  // Runs after every test function and every data row, when the test's local rig is already gone.
  // A root object still in the shared engine means that a controller did not delete its windows,
  // and it would upset the following case.
  void cleanup() { QCOMPARE(qmlEngine().rootObjects().size(), 0); }

  // The program's own documents need the whole application object (the
  // modules test loads them with it); their URLs mirrored onto stubs keep the
  // table's order.
  void windowsLoadInUrlOrderAndStartHidden() {
    Rig rig;
    QStringList order;
    auto link = connect(&qmlEngine(), &QQmlApplicationEngine::objectCreated, this,
                        [&](QObject*, const QUrl& url) { order << url.fileName(); });
    const int warningsBefore = qmlWarnings;
    QVERIFY(rig.windows->initializeWindows(stubs_).ok());
    // The lambda holds a reference to the local list, while the engine and this test object both
    // outlive the function. Left connected, the next load in another test would write into a list
    // that no longer exists.
    disconnect(link);
    QCOMPARE(qmlWarnings, warningsBefore);
    // The whole URL is sorted, not the file name: AnimationKeyboardWindow.qml comes third here,
    // although by name alone it would be first. The popup host follows the windows.
    QCOMPARE(order, (QStringList{"MainWindow.qml", "OnboardingWindow.qml", "AnimationKeyboardWindow.qml",
                                 "ReferralWindow.qml", "ResolutionWarningWindow.qml", "SettingWindow.qml",
                                 "PopupWindows.qml"}));
    for (const char* name : kRoles) {
      BaseWindow* w = rig.window(name);
      QVERIFY2(w && w->quickWindow(), name);
      QVERIFY2(!w->isVisible(), name);
    }
    // Hiding the six windows as they are attached gives a single message, because only the main
    // window's visibility is reported to the bus.
    QCOMPARE(rig.published(), (std::vector<std::string>{"ui.hide_app null"}));
    // No document belongs to this companion, so it stays without a window after a complete load.
    QCOMPARE(rig.windows->workaround()->quickWindow(), nullptr);
  }

  void windowModulesResolveFromTheResources() {
    Rig rig;
    QVERIFY(rig.windows->initializeWindows(stubs_).ok());  // sets the engine's "qrc:/" import path up
    const int warningsBefore = qmlWarnings;
    QQmlComponent component(&qmlEngine());
    component.setData("import QtQml\nimport Tessik.Window.Others\nimport Tessik.Window.Setting\nPopupWindows {\n"
                      // The settings window itself needs the application's singletons,
                      // which this rig has not; a page type of its module resolves alone.
                      "  property var settings: Component { BasePage {} }\n}\n",
                      QUrl("inline.qml"));
    // An object made by a component belongs to the caller and is not among the engine's root
    // objects, so the controller's destructor would not delete it. Being declared after the rig,
    // it goes before the rig does.
    std::unique_ptr<QObject> host(component.create());
    QVERIFY2(host, qPrintable(component.errorString()));
    QVERIFY(qobject_cast<QQuickItem*>(host.get()));
    QCOMPARE(qmlWarnings, warningsBefore);
  }

  void loadsInAscendingUrlOrder() {
    // Names that sort otherwise than the roles: the URL decides, the host comes last.
    WindowDocuments documents;
    // Handed out in kRoles order: main gets f, onboarding b, resolutionWarning d, setting a,
    // referral e and animationKeyboard c. Sorted from a to f this gives setting, onboarding,
    // animationKeyboard, resolutionWarning, referral, main, an order that neither the roles nor
    // the struct's fields would produce.
    const QStringList names{"f", "b", "d", "a", "e", "c"};
    int i = 0;
    for (const char* name : kRoles) role(documents, name) = QUrl::fromLocalFile(dir_.filePath(names[i++] + ".qml"));
    // "0.qml" sorts before all the letters, so only a rule of its own can put the host last.
    documents.popups = QUrl::fromLocalFile(dir_.filePath("0.qml"));
    for (const QString& n : names) {
      QFile f(dir_.filePath(n + ".qml"));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(kWindowStub);
    }
    QFile host(dir_.filePath("0.qml"));
    QVERIFY(host.open(QIODevice::WriteOnly));
    host.write(kItemStub);
    // The window files close at the end of each loop pass, but this one lives until the function
    // ends. Without the close its text could still sit in the write buffer when the engine reads
    // the file.
    host.close();
    Rig rig;
    QStringList order;
    for (const char* name : kRoles) {
      // Listens to the companion and not to the engine, so the list shows when each window was
      // attached to its role.
      connect(rig.window(name), &BaseWindow::quickWindowChanged, this, [&order, name] { order << name; });
    }
    auto link = connect(&qmlEngine(), &QQmlApplicationEngine::objectCreated, this,
                        [&](QObject* o, const QUrl& url) {
                          // The host has no companion to signal for it. It is picked out by its
                          // Item root; the six Window roots pass by here unrecorded.
                          if (qobject_cast<QQuickItem*>(o)) order << "host:" + url.fileName();
                        });
    const int warningsBefore = qmlWarnings;
    QVERIFY(rig.windows->initializeWindows(documents).ok());
    disconnect(link);
    QCOMPARE(qmlWarnings, warningsBefore);
    QCOMPARE(order, (QStringList{"setting", "onboarding", "animationKeyboard", "resolutionWarning", "referral",
                                 "main", "host:0.qml"}));
  }

  void aFailedDocumentStopsTheLoading_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<QByteArray>("text");  // empty: no such file
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("attached");
    // The root's type can be checked only once the object exists, so this document is created and
    // then refused. Main loads first, hence nothing is attached.
    QTest::newRow("item as main") << "main" << QByteArray(kItemStub) << "the window should not be null"
                                  << QStringList{};
    // The host loads last, so all six windows are already attached when its Window root is
    // refused.
    QTest::newRow("window as the host") << "popups" << QByteArray(kWindowStub) << "the item should not be null"
                                        << QStringList(std::begin(kRoles), std::end(kRoles));
    // Referral is fourth in loading order. The three windows before it stay attached after the
    // failure, while resolutionWarning and setting are not reached.
    QTest::newRow("broken referral") << "referral" << QByteArray(kBrokenStub) << "failed to load the QML document"
                                     << QStringList{"main", "onboarding", "animationKeyboard"};
    QTest::newRow("missing onboarding") << "onboarding" << QByteArray() << "failed to load the QML document"
                                        << QStringList{"main"};
  }
  void aFailedDocumentStopsTheLoading() {
    QFETCH(QString, role);
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QFETCH(QStringList, attached);
    const WindowDocuments documents = stubsWith({{role, text}});
    Rig rig;
    int hosts = 0;
    auto link = connect(&qmlEngine(), &QQmlApplicationEngine::objectCreated, this, [&](QObject* o, const QUrl&) {
      // A document that fails to load is announced with a null object, which the cast turns into
      // no count.
      hosts += qobject_cast<QQuickItem*>(o) != nullptr;
    });
    const absl::Status status = rig.windows->initializeWindows(documents);
    disconnect(link);
    QVERIFY(!status.ok());
    QCOMPARE(QString::fromStdString(std::string(status.message())), message);
    QStringList seen;
    for (const char* name : kRoles)
      if (rig.window(name)->quickWindow()) seen << name;
    QCOMPARE(seen, attached);
    // In the "popups" row the host is a Window and so does not count; in the other two rows
    // loading ends before the host's turn.
    QCOMPARE(hosts, role == "main" ? 1 : 0);  // an Item root of a window is still created
  }

  void openByState_data() {
    QTest::addColumn<int>("state");
    // The totals are 2 and not 1 because the test opens twice: once through the state change and
    // once directly.
    QTest::addColumn<int>("installChecks");
    QTest::addColumn<QString>("visible");
    // The one state that calls for no window; the test also demands that it publishes nothing at
    // all.
    QTest::newRow("Unknown") << int(State::Unknown) << 0 << "";
    QTest::newRow("Onboarding") << int(State::Onboarding) << 2 << "onboarding";
    QTest::newRow("PermissionCheck") << int(State::PermissionCheck) << 2 << "onboarding";
    QTest::newRow("VcamInstall") << int(State::VcamInstall) << 2 << "onboarding";
    QTest::newRow("Questionnaire") << int(State::Questionnaire) << 2 << "onboarding";
    QTest::newRow("Tutorial") << int(State::Tutorial) << 0 << "main";
    QTest::newRow("Main") << int(State::Main) << 0 << "main";
  }
  void openByState() {
    QFETCH(int, state);
    QFETCH(int, installChecks);
    QFETCH(QString, visible);
    auto rig = loaded();
    rig->auth.setState(state);  // runs open once
    rig->windows->open();       // and again, while the window is open
    // Taken once and searched, since the checks below need both the number of one line and the
    // complete list.
    const auto published = rig->published();
    QCOMPARE(int(std::count(published.begin(), published.end(), "ui.install_check null")), installChecks);
    if (visible.isEmpty()) QCOMPARE(published, std::vector<std::string>{});
    QCOMPARE(rig->window("main")->isVisible(), visible == "main");
    QCOMPARE(rig->window("onboarding")->isVisible(), visible == "onboarding");
  }

  void stateChangeClosesThenOpens() {
    auto rig = loaded();
    QStringList steps;
    connect(rig->window("onboarding"), &BaseWindow::closed, this, [&] { steps << "onboarding closed"; });
    connect(rig->window("main"), &BaseWindow::opened, this, [&] { steps << "main opened"; });
    rig->auth.setState(int(State::Questionnaire));
    QVERIFY(rig->window("onboarding")->isVisible());
    // Opening for Questionnaire may have left entries; only those of the change to Tutorial are of
    // interest.
    steps.clear();
    rig->auth.setState(int(State::Tutorial));
    QVERIFY(!rig->window("onboarding")->isVisible());
    QVERIFY(rig->window("main")->isVisible());
    QVERIFY(!steps.isEmpty());
    // Only the two ends of the list are compared: the old window must close before anything else
    // happens and the new one must be the last to open. Repeated signals in between are allowed.
    QCOMPARE(steps.first(), QString("onboarding closed"));
    QCOMPARE(steps.last(), QString("main opened"));

    // A rig that goes to Main without passing through onboarding. It shares the QML engine with
    // the first rig, and a controller's destructor deletes all root objects of that engine.
    auto straight = loaded();
    straight->auth.setState(int(State::Main));
    QVERIFY(straight->window("main")->isVisible());
    QVERIFY(!straight->window("onboarding")->isVisible());
    QCOMPARE(straight->count("ui.install_check null"), 0);
  }

  void mainShowAndHideReachTheBus() {
    auto rig = loaded();
    rig->auth.setState(int(State::Main));
    QCOMPARE(rig->count("ui.show_app null"), 2);  // the visibility change, then the end of open
    rig->windows->close();
    // As with opening, one message comes from the visibility change and one from close() itself.
    QCOMPARE(rig->count("ui.hide_app null"), 2);
    rig->windows->close();
    // The window is hidden already, so its visibility does not change and only the message of
    // close() itself is left.
    QCOMPARE(rig->count("ui.hide_app null"), 1);
    rig->windows->open();
    rig->published();
    rig->window("main")->quickWindow()->hide();  // the title bar's close, in QML
    // Hiding the window directly bypasses close(), which leaves just the message of the visibility
    // change.
    QCOMPARE(rig->published(), (std::vector<std::string>{"ui.hide_app null"}));
    for (BaseWindow* w : rig->windows->windows()) QVERIFY(!w->isVisible());
  }

  void cascade_data() {
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QPoint>("moved");
    // Offsets are measured from the main window at (300, 300). Two windows are near when both
    // distances are below 32, so 31 is the largest offset that still counts.
    QTest::newRow("31 right, 31 below") << QPoint(31, 31) << QPoint(32, 32);
    // The move goes right and down whichever side the window lies on: (269, 269) becomes (301,
    // 301). That is still close to main, but one visible window moves it only once.
    QTest::newRow("31 left, 31 above") << QPoint(-31, -31) << QPoint(32, 32);
    // One axis at a full step is enough to be clear, even with the other at 0.
    QTest::newRow("32 right") << QPoint(32, 0) << QPoint(0, 0);
    QTest::newRow("32 below") << QPoint(0, 32) << QPoint(0, 0);
  }
  void cascade() {
    QFETCH(QPoint, offset);
    QFETCH(QPoint, moved);
    auto rig = loaded();
    rig->auth.setState(int(State::Main));
    QWindow* main = rig->window("main")->quickWindow();
    main->setPosition(300, 300);
    QWindow* referral = rig->window("referral")->quickWindow();
    referral->setPosition(QPoint(300, 300) + offset);
    // Opening any window runs the cascade over all hidden ones, so the referral window moves
    // although it is not the one being opened. The keyboard itself is parked far off and plays no
    // part in the comparison.
    rig->window("animationKeyboard")->open();
    QCOMPARE(referral->position(), QPoint(300, 300) + offset + moved);
    // A visible window serves as a reference and is not moved.
    QCOMPARE(main->position(), QPoint(300, 300));
  }

  void cascadeFromTheSpotBesideMain() {
    auto rig = loaded();
    rig->auth.setState(int(State::Main));
    QWindow* main = rig->window("main")->quickWindow();
    main->setPosition(100, 100);
    rig->windows->setting()->open();
    // The x fits main's 100 plus the stub's width of 200 plus a step of 32; the y is main's own.
    QCOMPARE(rig->windows->setting()->quickWindow()->position(), QPoint(332, 100));
    rig->window("referral")->open();
    // The referral window was parked far away, so opening brings it beside main first, to the spot
    // the setting window already holds. The cascade then shifts it by 32 on both axes, from (332,
    // 100) to (364, 132).
    QCOMPARE(rig->window("referral")->quickWindow()->position(), QPoint(364, 132));
  }

  void cascadeComparesFromTheNewPlace_data() {
    QTest::addColumn<QPoint>("second");  // where the second visible window lies
    QTest::addColumn<QPoint>("moved");
    // The hidden window starts at (100, 100), on top of main, and moves to (132, 132). From there
    // the second window is exactly 32 away, so it does not move again.
    QTest::newRow("same corner as the first") << QPoint(100, 100) << QPoint(132, 132);
    // The second window is 30 from the old place but 62 from the new one. Comparing with the old
    // place would give a second move, to (164, 164).
    QTest::newRow("near the old place only") << QPoint(70, 70) << QPoint(132, 132);
    // The reverse case: 32 from the old place, so not near, but exactly on the new one. The second
    // move comes about because main is compared before the referral window.
    QTest::newRow("at the new place") << QPoint(132, 132) << QPoint(164, 164);
  }
  void cascadeComparesFromTheNewPlace() {
    QFETCH(QPoint, second);
    QFETCH(QPoint, moved);
    auto rig = loaded();
    rig->auth.setState(int(State::Main));
    rig->window("main")->quickWindow()->setPosition(100, 100);
    rig->window("referral")->quickWindow()->setPosition(second);
    // Shown directly and not through open(), which would place the window beside main and lose the
    // position set above.
    rig->window("referral")->quickWindow()->show();
    QWindow* resolution = rig->window("resolutionWarning")->quickWindow();
    resolution->setPosition(100, 100);
    rig->window("animationKeyboard")->open();
    QCOMPARE(resolution->position(), moved);
  }

  void autoOpenRules_data() {
    QTest::addColumn<QString>("trigger");  // "cam", "vcam" or "call"
    QTest::addColumn<bool>("forEachCall");
    QTest::addColumn<bool>("keyboardForEachCall");
    QTest::addColumn<bool>("previewOpened");
    QTest::addColumn<bool>("rawConnected");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("opens");
    const int main = int(State::Main), tutorial = int(State::Tutorial), onboarding = int(State::Onboarding);
    // Rule A needs the call preference on, the preview closed and the state Main or Tutorial. The
    // raw connection is off here and the window still opens, so this rule does not depend on it.
    // Each row that opens nothing fails just the condition in its name.
    QTest::newRow("A") << "cam" << true << false << false << false << main << "main";
    QTest::newRow("A, tutorial") << "cam" << true << false << false << false << tutorial << "main";
    // The keyboard's preference is on here, which shows that it cannot stand in for the main
    // window's.
    QTest::newRow("A, preference off") << "cam" << false << true << false << true << main << "";
    QTest::newRow("A, preview open") << "cam" << true << false << true << true << main << "";
    QTest::newRow("A, onboarding") << "cam" << true << false << false << true << onboarding << "";
    QTest::newRow("A, camera released") << "cam off" << true << false << false << true << main << "";
    // Rule B is like rule A for the virtual camera, with one more condition: the raw connection
    // must be up.
    QTest::newRow("B") << "vcam" << true << false << false << true << main << "main";
    QTest::newRow("B, raw disconnected") << "vcam" << true << false << false << false << main << "";
    QTest::newRow("B, preference off") << "vcam" << false << true << false << true << main << "";
    QTest::newRow("B, preview open") << "vcam" << true << false << true << true << main << "";
    QTest::newRow("B, released") << "vcam off" << true << false << false << true << main << "";
    QTest::newRow("C") << "call" << false << true << false << true << main << "animationKeyboard";
    // Rule C has its own preference and needs the raw connection, but an open preview does not
    // hold it back, unlike rules A and B.
    QTest::newRow("C, tutorial, preview open") << "call" << false << true << true << true << tutorial
                                               << "animationKeyboard";
    QTest::newRow("C, preference off") << "call" << true << false << false << true << main << "";
    QTest::newRow("C, raw disconnected") << "call" << false << true << false << false << main << "";
    QTest::newRow("C, onboarding") << "call" << false << true << false << true << onboarding << "";
  }
  void autoOpenRules() {
    QFETCH(QString, trigger);
    QFETCH(bool, forEachCall);
    QFETCH(bool, keyboardForEachCall);
    QFETCH(bool, previewOpened);
    QFETCH(bool, rawConnected);
    QFETCH(int, state);
    QFETCH(QString, opens);
    auto rig = loaded();
    // The state first (its own open may show a window), then everything hidden again.
    rig->auth.setState(state);
    rig->park();
    if (trigger.endsWith("off")) {
      // A release needs a camera in use beforehand; otherwise setting false would change nothing
      // and the row would prove nothing.
      rig->sonix.setCamUsed(true);
      rig->vcam.setVcamUsed(true);
    }
    // The conditions are set before the trigger, because the rules look at them when the trigger
    // comes.
    rig->config.ux()->setOpenForEachCallEnabled(forEachCall);
    rig->config.ux()->setOpenKeyboardForEachCallEnabled(keyboardForEachCall);
    rig->preview.setPreviewOpened(previewOpened);
    rig->raw.setIsConnect(rawConnected);
    // Created after the preparation, so the spies count only what this trigger opens. They also
    // tell an automatic opening from an ordinary one, which visibility alone cannot.
    QSignalSpy mainAuto(rig->window("main"), &BaseWindow::autoOpened);
    QSignalSpy keyboardAuto(rig->window("animationKeyboard"), &BaseWindow::autoOpened);
    if (trigger == "cam") rig->sonix.setCamUsed(true);
    if (trigger == "cam off") rig->sonix.setCamUsed(false);
    if (trigger == "vcam") rig->vcam.setVcamUsed(true);
    if (trigger == "vcam off") rig->vcam.setVcamUsed(false);
    // The two cameras trigger through a property of their controller, while the start of a call
    // arrives as a bus event.
    if (trigger == "call") rig->deliver("ui", "vcam_call_start", nullptr);
    QStringList visible;
    for (const char* name : kRoles)
      if (rig->window(name)->isVisible()) visible << name;
    QCOMPARE(visible, opens.isEmpty() ? QStringList{} : QStringList{opens});
    QCOMPARE(mainAuto.count(), opens == "main" ? 1 : 0);
    QCOMPARE(keyboardAuto.count(), opens == "animationKeyboard" ? 1 : 0);
  }

  void colourCorrectionState() {
    auto rig = loaded();
    WindowController& w = *rig->windows;
    QCOMPARE(w.colorCard(), QString("{}"));
    QCOMPARE(w.colorCorrectionStatus(), QString("{}"));
    QSignalSpy card(&w, &WindowController::colorCardChanged), status(&w, &WindowController::colorCorrectionStatusChanged),
        started(&w, &WindowController::colorCorrectionStartedChanged);
    rig->deliver("color_correction", "card", Json{{"id", "TC01"}, {"corners", {1, 2}}});
    // The JSON library keeps object keys sorted and dumps without spaces, so "corners" comes
    // before "id" although the event was built the other way round.
    QCOMPARE(w.colorCard(), QString(R"({"corners":[1,2],"id":"TC01"})"));
    rig->deliver("color_correction", "card", Json{{"id", "TC01"}, {"corners", {1, 2}}});
    // The second card gives the same text, and a property set to an equal value raises no signal.
    QCOMPARE(card.count(), 1);
    rig->deliver("color_correction", "card", Json::object());
    // An empty object is a value like any other: it puts the property back to its starting text
    // and counts as a change.
    QCOMPARE(w.colorCard(), QString("{}"));
    QCOMPARE(card.count(), 2);
    rig->deliver("color_correction", "card", Json::object());
    QCOMPARE(card.count(), 2);
    rig->deliver("color_correction", "card", Json{{"id", "Hëllo"}});
    // Checks that the text is read as UTF-8; taken as Latin-1, the one accented letter would turn
    // into two characters.
    QCOMPARE(w.colorCard(), QString::fromUtf8(R"({"id":"Hëllo"})"));

    rig->deliver("color_correction", "status", Json{{"started", true}, {"progress", 0.5}});
    QCOMPARE(w.colorCorrectionStatus(), QString(R"({"progress":0.5,"started":true})"));
    QVERIFY(w.colorCorrectionStarted());
    rig->deliver("color_correction", "status", Json{{"progress", 0.75}});  // no "started": kept
    QVERIFY(w.colorCorrectionStarted());
    rig->deliver("color_correction", "status", Json{{"started", "no"}});  // not a record: only the text
    QCOMPARE(w.colorCorrectionStatus(), QString(R"({"started":"no"})"));
    QVERIFY(w.colorCorrectionStarted());
    rig->deliver("color_correction", "status", Json{{"started", false}});
    QVERIFY(!w.colorCorrectionStarted());
    // Each of the four status events had a different text, including the one whose "started" was
    // not a boolean.
    QCOMPARE(status.count(), 4);
    // The flag turned true with the first event and false with the last. The two events between
    // them left it alone and so raised nothing.
    QCOMPARE(started.count(), 2);
  }

  void referralLink_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("link");
    QTest::newRow("user info") << "user_info" << R"({"referral_link": "https://r/1", "email": "a@b"})"
                               << "https://r/1";
    QTest::newRow("updated user info") << "updated_user_info" << R"({"referral_link": "https://r/2"})"
                                       << "https://r/2";
    // From here on the rows carry no usable link: a number is not converted to text, and null, an
    // absent key or an array do not clear the earlier link.
    QTest::newRow("not a string") << "user_info" << R"({"referral_link": 5})" << "https://r/0";
    QTest::newRow("null") << "user_info" << R"({"referral_link": null})" << "https://r/0";
    QTest::newRow("absent") << "user_info" << R"({"email": "a@b"})" << "https://r/0";
    QTest::newRow("not an object") << "user_info" << R"(["https://r/3"])" << "https://r/0";
  }
  void referralLink() {
    QFETCH(QString, event);
    QFETCH(QString, data);
    QFETCH(QString, link);
    auto rig = loaded();
    // Gives the property a known link, so that keeping it can be told from clearing it. It comes
    // before the spy, so this first change is not counted.
    rig->deliver("auth", "user_info", Json{{"referral_link", "https://r/0"}});
    QSignalSpy changed(rig->windows.get(), &WindowController::refLinkChanged);
    rig->deliver("auth", event.toStdString(), Json::parse(data.toStdString()));
    QCOMPARE(rig->windows->refLink(), link);
    QCOMPARE(changed.count(), link == "https://r/0" ? 0 : 1);
  }

  void showReferralOpensIt() {
    auto rig = loaded();
    rig->auth.setState(int(State::Main));
    rig->park();
    // The data has no meaning for the handler; the event alone opens the window.
    rig->deliver("ui", "show_referral", Json{{"ignored", true}});
    QVERIFY(rig->window("referral")->isVisible());
  }

  void overlayVisibilitySignalsOnlyChanges() {
    Rig rig;
    QStringList seen;
    connect(rig.windows.get(), &WindowController::colorCardOverlayVisibilityChanged, this, [&] { seen << "changed"; });
    connect(rig.windows.get(), &WindowController::colorCardOverlayVisibilityChangedFromQml, this,
            [&] { seen << "fromQml"; });
    // Writes by property name, as a QML assignment does, and so goes through the setter. The call
    // returns true for a declared property even when the value stays the same, so the list of
    // signals is what shows that the second write did nothing.
    QVERIFY(rig.windows->setProperty("colorCardOverlayVisibility", true));
    QVERIFY(rig.windows->setProperty("colorCardOverlayVisibility", true));
    QCOMPARE(seen, (QStringList{"changed", "fromQml"}));
    QVERIFY(rig.windows->colorCardOverlayVisibility());
  }

  void startColourCorrection() {
    Rig rig;
    vandrel_testing::reset();
    rig.windows->startColorCorrection();
    // Only the first request goes out. The run itself waits for the answer, so it is not started
    // before the card scan has been dealt with.
    QCOMPARE(rig.published(), (std::vector<std::string>{R"(rpc.color_correction.set_options {"card_scan":true})"}));
    rig.windows->startColorCorrection();  // pressed again before the answer
    // The refused second request reaches the log instead of the bus; it is the first line compared
    // at the end of this test.
    QCOMPARE(rig.published(), std::vector<std::string>{});
    rig.reply("color_correction.set_options", false);  // any boolean answer goes on
    QCOMPARE(rig.published(), (std::vector<std::string>{"rpc.color_correction.start true"}));
    rig.reply("color_correction.start", nullptr, "camera busy");
    // Errors are logged as dumped JSON, which is why a plain string keeps its quotation marks. The
    // lines stand in the order in which the failures happened.
    QCOMPARE(errorLines(), (std::vector<std::string>{
                               R"(failed to set scan card option! "cannot send multiple RPC request".)",
                               R"(failed to start! "camera busy".)"}));
  }

  void failedScanOptionStartsNothing() {
    Rig rig;
    vandrel_testing::reset();
    rig.windows->startColorCorrection();
    rig.published();
    rig.reply("color_correction.set_options", nullptr, Json{{"code", 3}});
    // An error answer ends the sequence: the start request that a boolean answer would bring does
    // not follow.
    QCOMPARE(rig.published(), std::vector<std::string>{});
    QCOMPARE(errorLines(), (std::vector<std::string>{R"(failed to set scan card option! {"code":3}.)"}));
  }

  void stopColourCorrection() {
    Rig rig;
    vandrel_testing::reset();
    rig.windows->stopColorCorrection();
    // Unlike a start, a stop sends both requests at once. The run is therefore stopped even if
    // switching off the card scan fails.
    QCOMPARE(rig.published(), (std::vector<std::string>{R"(rpc.color_correction.set_options {"card_scan":false})",
                                                        "rpc.color_correction.stop true"}));
    // Answered in the opposite order to the sending. Replies are matched by method name, so each
    // failure gets its own text and the log follows the order of the answers.
    rig.reply("color_correction.stop", nullptr, "not running");
    rig.reply("color_correction.set_options", nullptr, "no card");
    QCOMPARE(errorLines(), (std::vector<std::string>{R"(failed to stop! "not running".)",
                                                     R"(failed to disable scan card! "no card".)"}));
    QVERIFY(!rig.windows->colorCorrectionStarted());
  }

  // Closing the preview during a run stops it from the header's button and
  // from the overlay: the second stop waits on the first, which is answered,
  // and nothing fails. Once answered, a stop goes out again.
  void aStopOnItsWayServesASecondOne() {
    Rig rig;
    vandrel_testing::reset();
    rig.windows->stopColorCorrection();
    rig.published();
    rig.windows->stopColorCorrection();
    QCOMPARE(rig.published(), std::vector<std::string>{});
    rig.reply("color_correction.set_options", true);
    // A stop counts as under way until both of its requests are answered, so both replies are
    // needed before the next stop is sent.
    rig.reply("color_correction.stop", true);
    QCOMPARE(errorLines(), std::vector<std::string>{});
    rig.windows->stopColorCorrection();
    QCOMPARE(rig.published(), (std::vector<std::string>{R"(rpc.color_correction.set_options {"card_scan":false})",
                                                        "rpc.color_correction.stop true"}));
  }

  void withoutTheBusNothingIsSent() {
    Rig rig;
    // A controller without any set-up call: no bus, no links and no documents. The rig serves here
    // for its observer.
    WindowController lonely(nullptr);
    lonely.startColorCorrection();
    lonely.stopColorCorrection();
    AuthController auth(nullptr);
    // With a bus this state would publish "ui.install_check" on opening. It is set before the link
    // is made, so that the explicit open() below is what acts on it.
    auth.setState(int(State::Onboarding));
    lonely.setAuthController(&auth);
    lonely.open();
    QCOMPARE(rig.published(), std::vector<std::string>{});
  }

  void busEventsAfterTheControllerIsGone() {
    Rig rig;
    QSignalSpy gone(rig.windows.get(), &QObject::destroyed);
    // The service and the other controllers live on. The rig's destructor resets the same pointer
    // again later, which does nothing once it is empty.
    rig.windows.reset();
    QCOMPARE(gone.count(), 1);
    // The events the controller subscribed reach nothing of it now.
    for (const char* event : {"status", "card"}) rig.deliver("color_correction", event, Json{{"started", true}});
    // No comparison follows these events. A handler still subscribed would run on the deleted
    // controller, so the test passes by getting to its end.
    rig.deliver("ui", "vcam_call_start", nullptr);
    rig.deliver("ui", "show_referral", nullptr);
    rig.deliver("auth", "user_info", Json{{"referral_link", "x"}});
  }

  void destructionDeletesTheWindowsFirst() {
    auto rig = loaded();
    vandrel_testing::reset();
    // Starts as true and turns false when a window is destroyed while the controller's own message
    // is not yet in the log.
    bool loggedBefore = true;
    int windowsGone = 0;
    for (const char* name : kRoles) {
      connect(rig->window(name)->quickWindow(), &QObject::destroyed, this, [&] {
        ++windowsGone;
        for (const auto& line : vandrel_testing::logged())
          if (line.message == "window controller is destroyed") return;
        loggedBefore = false;
      });
    }
    rig->windows.reset();
    // The lambdas refer to locals of this function, which is fine because the windows are
    // destroyed within the reset above, while those locals still exist.
    QCOMPARE(windowsGone, 6);
    QVERIFY(!loggedBefore);
    QCOMPARE(qmlEngine().rootObjects().size(), 0);
    bool logged = false;
    for (const auto& line : vandrel_testing::logged())
      logged |= line.level == 0 && line.tag == "qt" && line.message == "window controller is destroyed";
    QVERIFY(logged);
  }

  // The windows hide themselves while they are destroyed, by then no
  // QQuickWindows: that is no close, neither for QML (which would read them in
  // destruction) nor for the bus.
  void destructionReportsNoWindowClosed() {
    auto rig = loaded();
    rig->auth.setState(int(State::Main));
    // Two windows are left visible on purpose: a hidden one would have nothing to hide while it is
    // destroyed.
    rig->window("setting")->open();
    QVERIFY(rig->window("main")->isVisible());
    QVERIFY(rig->window("setting")->isVisible());
    QStringList signalled;
    for (const char* name : kRoles) {
      BaseWindow* w = rig->window(name);
      connect(w, &BaseWindow::closed, this, [&signalled, name] { signalled << QString("%1 closed").arg(name); });
      connect(w, &BaseWindow::opened, this, [&signalled, name] { signalled << QString("%1 opened").arg(name); });
      connect(w, &BaseWindow::screenChanged, this, [&signalled, name] { signalled << QString("%1 screen").arg(name); });
    }
    // Drops the messages of the opening above, so whatever is found after the reset stems from the
    // destruction.
    rig->published();
    rig->windows.reset();
    QCOMPARE(signalled, QStringList{});
    QCOMPARE(rig->published(), std::vector<std::string>{});
  }
};

int main(int argc, char** argv) {
  QTemporaryDir dir;
  const QString config = dir.filePath("screen.json");
  QFile file(config);
  // Without the screen description the positions in the tests have no fixed basis, so the program
  // ends before any test runs.
  if (!file.open(QIODevice::WriteOnly)) return 2;
  // A pixel ratio of 1 and equal DPI values keep the coordinates unscaled, so positions can be
  // compared exactly. The screen is large enough for every corner that park() uses.
  file.write(R"({"screens": [{"name": "A", "x": 0, "y": 0, "width": 1920, "height": 1080,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  // Writes the buffered text to disk, since the platform plugin reads the file by its path when
  // the application object is created.
  file.close();
  // Both variables have to be set before the application object exists, because the platform is
  // chosen in its constructor. The software backend lets Qt Quick draw without a graphics device.
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  WindowControllerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_controller_qtest.moc"
