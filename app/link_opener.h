// Opens the web and mail links of the windows with the desktop's opener
// (xdg-open) and tells the user when that fails. Without a browser, or with
// one that refuses to run, the opener ends in an error long after it was
// started, so Qt's own opening reports success and nothing at all appears.
//
// GUI thread only. While it lives it is the handler of Qt.openUrlExternally
// for http, https and mailto links; the openers it started are its children.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class LinkOpener : public QObject {
  Q_OBJECT
 public:
  explicit LinkOpener(QObject* parent = nullptr);
  ~LinkOpener() override;

  // Shows, until the user closes it, that `link` could not be opened and why,
  // with the link as text to copy. A new failure replaces the one shown.
  void showFailure(const QString& link, const QString& why);
  // The notice on screen, if any.
  QMessageBox* notice() const { return notice_; }

 public Q_SLOTS:
  void open(const QUrl& url);

 private:
  QPointer<QMessageBox> notice_;
};
