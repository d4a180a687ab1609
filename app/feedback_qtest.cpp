// The feedback controller inside the application object: the bus answer to a
// rich-media request, the mail links and their texts, the requests it
// publishes and its source property.
#include <QApplication>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/app_rig.h"
#include "bus/qt/qml_engine.h"

using Json = nlohmann::json;

// Lets a json value travel in a QVariant, which the "data" column of richMediaResult and its
// QFETCH need.
Q_DECLARE_METATYPE(Json)

namespace {

struct MailParts {
  QString address, subject, body;
};

// The link read back the way a mail program would: through QUrl.
MailParts decode(const QString& link) {
  // StrictMode takes the link as it is written; the tolerant mode would repair a stray percent
  // sign and so hide a mistake in the encoding.
  const QUrl url(link, QUrl::StrictMode);
  const QUrlQuery query(url);
  // FullyDecoded turns every escape back, %25 and %0D%0A included, so the parts can be compared
  // with the typed texts directly. QUrlQuery leaves a bare plus sign a plus sign.
  return {url.path(), query.queryItemValue("subject", QUrl::FullyDecoded),
          query.queryItemValue("body", QUrl::FullyDecoded)};
}

}  // namespace

// One AppRig serves all the slots, so a value that one slot sets on a controller is still there in
// the next. Slots therefore set the facts they compare; sourceWriter relies on the constructor's
// source and puts it back at its end.
class FeedbackTest : public QObject {
  Q_OBJECT

  std::unique_ptr<AppRig> rig_;
  FeedbackController* feedback() { return rig_->app->feedback(); }

  // Gives a known value to each fact that getSystemInfoBody prints, except the two versions, which
  // the application supplies.
  void setSystem(const QString& os, bool assistant) {
    auto* s = rig_->app->systemController();
    s->setSystemOsVersion(os);
    s->setSystemArch("x86_64");
    s->setCpuName("Ryzen 5");
    s->setCpuCores(6);
    s->setRamGb(16);
    s->setSysModel("B550");
    s->setSysManufacturer("Acme");
    s->setMotherboard("Acme B550-M");
    s->setAssistantRunning(assistant);
    rig_->app->sonixController()->setSerialNumber("SN123");
    rig_->app->sonixController()->setFwVersion("1.0.4");
  }

 private Q_SLOTS:
  void initTestCase() { rig_ = std::make_unique<AppRig>(); }
  void cleanupTestCase() { rig_.reset(); }

  void richMediaResult_data() {
    QTest::addColumn<Json>("data");
    QTest::addColumn<bool>("success");
    // The controller reads an empty text as "no error", so this row differs from the next only in
    // the length of the string.
    QTest::newRow("empty text") << Json("") << true;
    QTest::newRow("error text") << Json("x") << false;
    QTest::newRow("null") << Json(nullptr) << true;
    // The double braces make the object {"error":"x"}; single ones would make an array of two
    // strings. It counts as success despite its key, because only a text that is not empty is a
    // failure.
    QTest::newRow("object") << Json{{"error", "x"}} << true;
  }
  void richMediaResult() {
    QFETCH(Json, data);
    QFETCH(bool, success);
    // The spy has to listen before the event is injected, or it could miss the signal.
    QSignalSpy spy(feedback(), &FeedbackController::submitRichMediaFeedbackResult);
    AppRig::inject("ui", "rich_media_feedback_result", data);
    // The macro turns the event loop while it waits, so an answer that is delivered through the
    // loop is seen as well.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    QCOMPARE(spy[0][0].toBool(), success);
  }

  // The rows hold characters with a meaning in a URL, letters outside ASCII and line breaks. What
  // is read back differs from the body in the line-break row alone.
  void mailLinkKeepsTheTexts_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("bodyRead");
    QTest::newRow("ampersand") << "R&D" << "a&body=b" << "a&body=b";
    QTest::newRow("hash") << "#1 issue" << "see #2" << "see #2";
    // The percent sign itself must be encoded: "%41" travels as %2541, while a bare "%41" would be
    // read back as "A".
    QTest::newRow("percent") << "100%" << "%41 stays" << "%41 stays";
    QTest::newRow("plus") << "1+1" << "a + b" << "a + b";
    QTest::newRow("non-ascii") << QString::fromUtf8("caf\xC3\xA9") << QString::fromUtf8("\xC3\xA9t\xC3\xA9")
                               << QString::fromUtf8("\xC3\xA9t\xC3\xA9");
    // Mixes both kinds of break: the LF has to gain a CR, and the CR LF must not gain a second
    // one.
    QTest::newRow("line breaks") << "s" << "one\ntwo\r\nthree" << "one\r\ntwo\r\nthree";
    QTest::newRow("question mark and equals") << "a?b=c" << "x=y?z" << "x=y?z";
  }
  void mailLinkKeepsTheTexts() {
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(QString, bodyRead);
    const QString link = feedback()->getMailUrl(subject, body);
    // The raw link is checked before decoding, since an address with needless escapes would look
    // right afterwards.
    QVERIFY2(link.startsWith("mailto:" TESSIK_SUPPORT_EMAIL "?subject="), qPrintable(link));
    const MailParts parts = decode(link);
    QCOMPARE(parts.address, QString(TESSIK_SUPPORT_EMAIL));
    QCOMPARE(parts.subject, subject);
    QCOMPARE(parts.body, bodyRead);
  }

  void emptyMailLinkKeepsItsFrame() {
    QCOMPARE(feedback()->getMailUrl("", ""), QString("mailto:" TESSIK_SUPPORT_EMAIL "?subject=&body="));
    QCOMPARE(feedback()->getEmail(), QString(TESSIK_SUPPORT_EMAIL));
  }

  // Both Windows rows expect no helper line, one with the assistant running and one without, so
  // the name of the system alone decides. The lower-case row needs the search to ignore case.
  void systemInfoBody_data() {
    QTest::addColumn<QString>("os");
    QTest::addColumn<bool>("assistant");
    QTest::addColumn<QString>("last");  // empty: no helper-program line
    QTest::newRow("linux, running") << "Debian 12" << true << "Assistant Running : Yes";
    QTest::newRow("linux, not running") << "Debian 12" << false << "Assistant Running : No";
    QTest::newRow("Windows 11") << "Windows 11" << true << "";
    QTest::newRow("lower-case windows") << "microsoft windows 10" << false << "";
  }
  void systemInfoBody() {
    QFETCH(QString, os);
    QFETCH(bool, assistant);
    QFETCH(QString, last);
    setSystem(os, assistant);
    // Labels, order and line ends are spelled out here, so a change of the text in the controller
    // has to be made here too.
    QString expected = "Serial Number : SN123\n"
                       "SW Version : " + rig_->app->getSwVer() + "\n"
                       "FW Version : 1.0.4\n"
                       "Sem. Version : " + rig_->app->getSemVer() + "\n"
                       "OS : " + os + " (x86_64)\n"
                       "CPU : Ryzen 5 (6 cores)\n"
                       "RAM : 16 GB\n"
                       "Sys. Model : B550\n"
                       "Sys. Manufacturer : Acme\n"
                       "Motherboard : Acme B550-M\n";
    if (!last.isEmpty()) expected += last + "\n";
    const QString body = feedback()->getSystemInfoBody();
    QCOMPARE(body, expected);
    // The fixed part has ten lines, from the serial number to the motherboard, and the helper line
    // makes eleven.
    QCOMPARE(body.count('\n'), last.isEmpty() ? 10 : 11);
  }

  void issueMail() {
    setSystem("Debian 12", false);
    UserData* user = rig_->app->authController()->user();
    user->setUid("u-42");
    // The plus sign has to survive in the subject as well as in the body.
    user->setEmail("a+b@example.org");
    // Taken after setSystem, so that it holds the same facts as the mail made below.
    const QString info = feedback()->getSystemInfoBody();
    const QString expectedBody = "my text\n\nDebug Information : \nUserID : u-42\nEmail : a+b@example.org\n" + info;
    MailParts parts = decode(feedback()->getIssueMailUrlWithFeedbackContent("my text"));
    QCOMPARE(parts.subject, QString("Tessik Software Issue from a+b@example.org!"));
    // The controller joins its lines with LF and sends CR LF. The copy is needed because replace
    // changes the string it is called on.
    QCOMPARE(parts.body, QString(expectedBody).replace("\n", "\r\n"));
    parts = decode(feedback()->getIssueMailUrl());
    QVERIFY(parts.body.startsWith(
        "Please insert your feedback here and keep the below information for debugging!\r\n\r\nDebug Information : "));
  }

  void requestsOnTheBus() {
    // Read and dropped, so that the comparison below sees just the three requests that follow.
    rig_->published();
    feedback()->submitFeedback(5, "", {}, "first_impression");
    feedback()->submitFeedback(2, QString::fromUtf8("sl\xC3\xB6w"), {"b", "a"}, "rating");
    feedback()->uploadEventLog();
    // The json library writes object keys in alphabetical order, hence "options" first, while the
    // options themselves keep the order given, "b" before "a".
    const std::vector<std::string> expected = {
        R"(ui.submit_first_impression {"options":[],"stars":5,"text":""})",
        "ui.submit_rating {\"options\":[\"b\",\"a\"],\"stars\":2,\"text\":\"sl\xC3\xB6w\"}",
        "ui.app_crash_reload null"};
    QCOMPARE(rig_->published(), expected);
  }

  void sourceWriter() {
    FeedbackController* f = feedback();
    QCOMPARE(f->richMediaFeedbackSource(), QString("rich_media_feedback"));
    QStringList order;
    // Declared after `order`, so it is destroyed first and cuts both connections while the list
    // still exists.
    QObject context;
    connect(f, &FeedbackController::richMediaFeedbackSourceChanged, &context, [&] { order << "changed"; });
    connect(f, &FeedbackController::richMediaFeedbackSourceChangedFromQml, &context, [&] { order << "fromQml"; });

    // From C++: only the change signal, and only for a different text.
    QVERIFY(!f->setRichMediaFeedbackSource("rich_media_feedback"));
    QVERIFY(f->setRichMediaFeedbackSource("first_impression"));
    QCOMPARE(order, QStringList({"changed"}));

    // From QML (the property's writer): both, in order; an equal text nothing.
    order.clear();
    // setProperty reaches the private writer through the meta-object. It returns true for an equal
    // text too, so the empty list is what shows that nothing was signalled.
    QVERIFY(f->setProperty("richMediaFeedbackSource", "first_impression"));
    QCOMPARE(order, QStringList());
    QVERIFY(f->setProperty("richMediaFeedbackSource", "rich_media_feedback"));
    QCOMPARE(order, QStringList({"changed", "fromQml"}));
    QCOMPARE(f->richMediaFeedbackSource(), QString("rich_media_feedback"));
  }
};

QTEST_MAIN(FeedbackTest)
#include "feedback_qtest.moc"
