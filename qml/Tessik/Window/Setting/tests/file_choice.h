// For the settings window's tests: a file picked in an open file dialog the
// way the user picks it, in the dialog's own file list.
#pragma once

#include <QObject>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include "studio_rig.h"

namespace setting_testing {

// Accepts `dialog`, already open in `window`, with `url` chosen in the file
// list it shows; the dialog hands that choice on as its selected file.
inline void chooseInFileList(studio_testing::Studio& studio, QQuickWindow* window, QObject* dialog,
                             const QUrl& url) {
  QVERIFY(dialog);
  QVERIFY(dialog->property("visible").toBool());
  QObject* picker = nullptr;
  for (QObject* o : window->findChildren<QObject*>()) {
    if (o->inherits("QQuickFileDialogImpl") && o->property("visible").toBool()) picker = o;
  }
  QVERIFY2(picker, "the dialog shows no file list");
  QVERIFY(picker->setProperty("selectedFile", url));
  QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
  studio.settle();
}

}  // namespace setting_testing
