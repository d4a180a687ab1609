// For the window tests: the program's log lines (log_info, App.debugLog and
// the like), read back from the services library's log file, which takes
// every line at once.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include "platform/vandrel/vandrel_testapi.h"

namespace studio_testing {

// The lines logged under one tag from the moment this is made.
class LogTail {
 public:
  LogTail() : start_(QFile(path()).size()) {}

  // Each as "LEVEL message" ("INFO ...", "DEBUG ..."), oldest first.
  QStringList lines(const QString& tag) const {
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start_)) return {};
    const QString marker = " [" + tag + "] ";
    QStringList out;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
      // "<date> <time> LEVEL [tag] message"
      const qsizetype at = line.indexOf(marker);
      if (at < 0) continue;
      const QString level = line.left(at).section(' ', 2).trimmed();
      out.push_back(level + ' ' + line.mid(at + marker.size()));
    }
    return out;
  }

 private:
  static QString path() { return QString::fromStdString(platform::vandrel::testing::log_file_path()); }
  qint64 start_;
};

}  // namespace studio_testing
