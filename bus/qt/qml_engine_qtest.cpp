// Loading documents into the process-wide engine through promises, and the
// engine's JSON text of script values.
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "bus/qt/qml_engine.h"

namespace {

// One Qt log line, kept so that tests can count set-up lines by their text and warnings by their
// type.
struct Message {
  QtMsgType type;
  QString text;
};
std::vector<Message> messages;
// Set when record() is installed; record() passes each line on to it, so capturing a message
// doesn't silence it.
QtMessageHandler previous_handler = nullptr;

void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  messages.push_back({type, text});
  if (previous_handler) previous_handler(type, context, text);
}

// Counts lines whose whole text equals the argument; a line with anything added to it doesn't
// count.
int count(const QString& text) {
  int n = 0;
  for (const auto& m : messages) n += m.text == text;
  return n;
}

// The total since record() was installed, over all tests so far. A test must therefore compare it
// with a value taken earlier, not with zero.
int warnings() {
  int n = 0;
  for (const auto& m : messages) n += m.type == QtWarningMsg || m.type == QtCriticalMsg;
  return n;
}

// What happened to one promise, in order.
struct Outcome {
  std::vector<std::string> steps;
  QObject* object = nullptr;

  // The callbacks keep a bare pointer to this Outcome, and the load table keeps the promise after
  // the test ends. The Outcome must therefore stay in place until the last load of its URL, which
  // is why each test loads documents under names of its own.
  std::shared_ptr<QmlLoadPromise> promise() {
    auto p = std::make_shared<QmlLoadPromise>();
    p->resolve_callback = [this](QObject* o) {
      object = o;
      steps.push_back("resolve");
    };
    p->reject_callback = [this](const std::string& e) { steps.push_back("reject: " + e); };
    p->completion_callback = [this] { steps.push_back("complete"); };
    return p;
  }
};

using Steps = std::vector<std::string>;

}  // namespace

// Lets a column of the test table carry the list of steps. The macro specialises a Qt template, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Steps)

class QmlEngineTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  // The file is closed when the function returns, so the whole body is on disk before the caller
  // loads the URL.
  QUrl write(const QString& name, const QByteArray& body) {
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(file.fileName()));
    file.write(body);
    return QUrl::fromLocalFile(file.fileName());
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // Installed before the first use of the engine, since setUpLinesOnce() later counts lines that
    // are written only on that first use.
    previous_handler = qInstallMessageHandler(record);
  }

  void loadSettlesBeforeReturning_data() {
    QTest::addColumn<QByteArray>("body");  // empty: no such file
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("warnings");  // 0, or some
    QTest::newRow("valid") << QByteArray("import QtQml\nQtObject { objectName: \"root\" }\n")
                           << Steps{"resolve", "complete"} << 0;
    QTest::newRow("missing") << QByteArray() << Steps{"reject: failed to load the QML document", "complete"} << 1;
    // The binding has no expression after its colon, so this document already fails to parse.
    QTest::newRow("broken") << QByteArray("import QtQml\nQtObject { property int x: }\n")
                            << Steps{"reject: failed to load the QML document", "complete"} << 1;
    // This one parses, but its root type can't be resolved; the promise reports both kinds of
    // failure with the same text.
    QTest::newRow("unknown type") << QByteArray("import QtQml\nNoSuchType {}\n")
                                  << Steps{"reject: failed to load the QML document", "complete"} << 1;
  }
  void loadSettlesBeforeReturning() {
    QFETCH(QByteArray, body);
    QFETCH(Steps, steps);
    QFETCH(int, warnings);
    // The row's name becomes the file name: "unknown type" gives "unknown_type.qml".
    const QString name = QString("%1.qml").arg(QTest::currentDataTag()).replace(' ', '_');
    const QUrl url = body.isEmpty() ? QUrl::fromLocalFile(dir_.filePath("absent.qml")) : write(name, body);
    Outcome outcome;
    // The "::" is needed because the fetched column of the same name hides the function.
    const int before = ::warnings();
    loadQml(outcome.promise(), url);
    // No event loop has turned since the load, so the steps can only have been recorded inside
    // loadQml().
    QCOMPARE(outcome.steps, steps);
    if (steps.front() == "resolve") {
      QVERIFY(outcome.object);
      // The name comes from the document's text, so this ties the resolved object to the document
      // just loaded.
      QCOMPARE(outcome.object->objectName(), QString("root"));
      QVERIFY(qmlEngine().rootObjects().contains(outcome.object));
    }
    if (warnings == 0) {
      QCOMPARE(::warnings(), before);
    } else {
      QVERIFY(::warnings() > before);  // the engine says why
    }
  }

  // The promise is settled the same way for a resource URL as for the local files above.
  void missingResourceRejects() {
    Outcome outcome;
    loadQml(outcome.promise(), QUrl("qrc:/Tessik/Nothing/qml/Absent.qml"));
    QCOMPARE(outcome.steps, (Steps{"reject: failed to load the QML document", "complete"}));
  }

  void laterRequestReplacesEarlier() {
    const QUrl url = write("twice.qml", "import QtQml\nQtObject {}\n");
    Outcome first, second;
    loadQml(first.promise(), url);
    loadQml(second.promise(), url);
    // The first load had ended before the second took over the table entry, so the first promise
    // was settled once, by its own load.
    QCOMPARE(first.steps, (Steps{"resolve", "complete"}));
    QCOMPARE(second.steps, (Steps{"resolve", "complete"}));
    QVERIFY(first.object != second.object);
    // The entry stays: a load by other means settles the latest promise only.
    qmlEngine().load(url);
    QCOMPARE(first.steps.size(), size_t(2));
    // Two steps from its own load and two from the direct one: a promise that is already settled
    // runs its callbacks again.
    QCOMPARE(second.steps.size(), size_t(4));
  }

  void unknownUrlSettlesNothing() {
    const QUrl known = write("known.qml", "import QtQml\nQtObject {}\n");
    Outcome outcome;
    loadQml(outcome.promise(), known);
    const int roots = qmlEngine().rootObjects().size();
    qmlEngine().load(write("other.qml", "import QtQml\nQtObject {}\n"));
    // One more root object shows that the direct load succeeded, so the unchanged steps below come
    // from the missing table entry and not from a failed load.
    QCOMPARE(qmlEngine().rootObjects().size(), roots + 1);
    QCOMPARE(outcome.steps.size(), size_t(2));
  }

  void stringify_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("text");
    QTest::newRow("string") << "\"a\"" << "\"a\"";
    QTest::newRow("number") << "3" << "3";
    // Without the parentheses the script would be read as a block, not as an object.
    QTest::newRow("object") << "({a: [1]})" << "{\"a\":[1]}";
    QTest::newRow("undefined") << "undefined" << "undefined";
    // JSON.stringify returns undefined for a function, and toString() turns that into the word.
    QTest::newRow("function") << "(function() { return 1; })" << "undefined";
    // JSON.stringify throws on a cycle; the call hands the error back as its value, so the error's
    // text comes out in place of JSON.
    QTest::newRow("cyclic") << "(function() { var o = {}; o.self = o; return o; })()" << "TypeError";
  }
  void stringify() {
    QFETCH(QString, script);
    QFETCH(QString, text);
    const QJSValue value = qmlEngine().evaluate(script);
    // Makes sure that a TypeError seen below comes from jsonStringify() and not from the script
    // itself.
    QVERIFY2(!value.isError(), qPrintable(value.toString()));
    const QString out = jsonStringify(value);
    if (text == "TypeError") {
      // Only the start is compared, because the rest of the message is the engine's own wording.
      QVERIFY2(out.startsWith("TypeError"), qPrintable(out));
    } else {
      QCOMPARE(out, text);
    }
  }

  // Last: every set-up line was written once however often the functions ran.
  void setUpLinesOnce() {
    // Each of the three functions is called here as well, so the counts are also right when this
    // test is run alone.
    qmlEngine();
    jsonStringify(QJSValue(1));
    Outcome outcome;
    loadQml(outcome.promise(), write("again.qml", "import QtQml\nQtObject {}\n"));
    QCOMPARE(count("Initializing the QML engine instance..."), 1);
    QCOMPARE(count("Initializing the load QML function..."), 1);
    QCOMPARE(count("Initializing the JSON stringify function..."), 1);
  }
};

QTEST_MAIN(QmlEngineTest)
#include "qml_engine_qtest.moc"
