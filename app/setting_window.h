// The settings window's companion: a BaseWindow that also knows which page of
// the settings window is shown, and the page identifiers for QML
// (SettingPage.Updates and so on). GUI thread only.
#pragma once

#include <QObject>
#include <QProperty>

#include "app/base_window.h"

namespace Tessik::Window {

// The settings pages, by value.
class QSettingPage : public QObject {
  Q_OBJECT
 public:
  enum class Enum {
    Tessik = 0,
    Updates = 1,
    General = 2,
    Advanced = 3,
    Notification = 4,
    Badge = 5,
  };
  Q_ENUM(Enum)
  using QObject::QObject;
};

class SettingWindow : public BaseWindow {
  Q_OBJECT
  Q_PROPERTY(int page READ page WRITE setPage NOTIFY pageChanged BINDABLE bindablePage)
 public:
  // Also registers QSettingPage as the QML type "SettingPage" (module
  // "Tessik.Window.SettingPage" 0.1), so build this before loading the
  // documents that name it.
  explicit SettingWindow(QObject* parent);

  // A QSettingPage::Enum value; any int is kept as given.
  int page() const { return page_.value(); }
  QBindable<int> bindablePage() { return &page_; }
  // A different value drops a binding and raises pageChanged; an equal one does nothing.
  void setPage(int value);

  // Opens on the first page.
  Q_INVOKABLE void open();
  // Sets the page (even when the window may not open), then opens.
  Q_INVOKABLE void open(int newPage);

 Q_SIGNALS:
  void pageChanged();

 private:
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SettingWindow, int, page_, 0, &SettingWindow::pageChanged)
};

}  // namespace Tessik::Window
