/*
 * While a LinkOpener lives, http, https and mailto links opened through QDesktopServices come to
 * open, which hands each to xdg-open in a child process and returns without waiting. A missing
 * program, a failed start, a crash and a non-zero exit code all end in showFailure, which logs the
 * reason and shows the link for copying.
 */
#include "app/link_opener.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

#include "platform/log/logger.h"

namespace {

constexpr const char* kTag = "QtApp";
constexpr const char* kSchemes[] = {"http", "https", "mailto"};

}  // namespace

LinkOpener::LinkOpener(QObject* parent) : QObject(parent) {
  // Qt calls the handler by its name, so renaming `open` would compile and still break every link.
  for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

LinkOpener::~LinkOpener() {
  for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  // The box is created without a parent, so an open one has to be deleted here.
  delete notice_;
}

void LinkOpener::open(const QUrl& url) {
  // Keeps the escapes, so that a %26 or %0D%0A in a mail link arrives as it was built.
  const QString link = url.toString(QUrl::FullyEncoded);
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) {
    showFailure(link, tr("No program to open links with (xdg-open) is installed."));
    return;
  }
  auto* process = new QProcess(this);
  process->setProgram(opener);
  // The link is a single argument and no shell reads it, so "&" needs no quoting.
  process->setArguments({link});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  connect(process, &QProcess::errorOccurred, this, [this, process, link](QProcess::ProcessError error) {
    // A crash is also followed by `finished`, which reports it; handling it here too would show
    // two notices. After a failed start `finished` does not come, so the process object is
    // released here.
    if (error != QProcess::FailedToStart) return;
    showFailure(link, tr("The program that opens links could not be started: %1").arg(process->errorString()));
    process->deleteLater();
  });
  connect(process, &QProcess::finished, this, [this, process, link](int code, QProcess::ExitStatus status) {
    // Tested first, because the exit code means nothing after a crash.
    if (status != QProcess::NormalExit) {
      showFailure(link, tr("The program that opens links stopped before it was done."));
    } else if (code != 0) {
      // xdg-open's codes: 3 no browser or mail program was found, 4 the one found failed.
      showFailure(link, code == 3 ? tr("No web browser or mail program was found to open it.")
                                  : tr("The program that opens links failed (code %1).").arg(code));
    }
    process->deleteLater();
  });
  log_info(kTag, "opening a link with %s", opener.toStdString().c_str());
  process->start();
}

void LinkOpener::showFailure(const QString& link, const QString& why) {
  log_warn(kTag, "the link %s could not be opened: %s", link.toStdString().c_str(), why.toStdString().c_str());
  // A new failure replaces the notice still open, so they do not pile up.
  delete notice_;
  // Plain text throughout: the link may come over the bus.
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Tessik"),
                              tr("The link could not be opened.") + QStringLiteral("\n\n") + why +
                                  QStringLiteral("\n\n") + tr("Open it in your browser yourself:") +
                                  QStringLiteral("\n") + link,
                              QMessageBox::Ok);
  box->setTextFormat(Qt::PlainText);
  // The link is text to copy; a click on it would only fail again.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  notice_ = box;
  box->show();
}
