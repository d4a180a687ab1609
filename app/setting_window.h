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

// The base is named in full: Qt 6.4's QML type registrar finds a base class
// by its qualified name only, and the tooling would not know the settings
// window for a window.
class SettingWindow : public Tessik::Window::BaseWindow {
  Q_OBJECT
  Q_PROPERTY(int page READ page WRITE setPage NOTIFY pageChanged BINDABLE bindablePage)
 public:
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
