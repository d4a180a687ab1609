/*
 * Moves the page before handing over to the base class's open, so whatever reacts to the opening
 * reads the new page.
 */
#include "app/setting_window.h"

#include "controllers/assign.h"

namespace Tessik::Window {

SettingWindow::SettingWindow(QObject* parent) : BaseWindow(parent) {}

void SettingWindow::setPage(int value) { storeIfChanged(page_, value); }

void SettingWindow::open() { open(int(QSettingPage::Enum::Tessik)); }

void SettingWindow::open(int newPage) {
  setPage(newPage);
  BaseWindow::open();
}

}  // namespace Tessik::Window
