// Opens the main window and, beside it, the settings window the way the
// program does (onboarding state Main, placement by the window companions),
// waits until both have been drawn and writes the whole screen to a PNG.
//
//   xvfb-run -s "-screen 0 1920x1080x24" build/dev/tools/window_shot shot.png
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QQuickWindow>
#include <QScreen>
#include <cstdio>

#include "app/window_controller.h"
#include "controllers/auth_controller.h"

namespace {

// True once the window has been drawn at least once, within the time given.
bool waitUntilDrawn(QQuickWindow* window, int timeout_ms) {
  bool drawn = false;
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [&drawn] { drawn = true; });
  window->update();
  QDeadlineTimer deadline(timeout_ms);
  while (!drawn && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return drawn;
}

}  // namespace

int main(int argc, char** argv) {
  // Software drawing works on any X server, Xvfb included.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("window_shot.png");

  AuthController auth(nullptr);
  auth.setState(int(QAuthState::Enum::Main));
  Tessik::Window::WindowController windows(nullptr);
  windows.setApplication(&app);
  windows.setAuthController(&auth);
  const absl::Status loaded = windows.initializeWindows();
  if (!loaded.ok()) {
    std::fprintf(stderr, "window_shot: %s\n", std::string(loaded.message()).c_str());
    return 1;
  }
  windows.main()->quickWindow()->setPosition(60, 60);
  windows.open();
  windows.setting()->open();
  for (Tessik::Window::BaseWindow* window : {windows.main(), static_cast<Tessik::Window::BaseWindow*>(windows.setting())}) {
    if (!window->isVisible() || !waitUntilDrawn(window->quickWindow(), 5000)) {
      std::fprintf(stderr, "window_shot: a window was not shown or drawn\n");
      return 1;
    }
  }
  // A moment for the X server to take the last frames.
  QDeadlineTimer settle(300);
  while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

  QScreen* screen = QGuiApplication::primaryScreen();
  const QPixmap shot = screen->grabWindow(0);
  if (shot.isNull() || !shot.save(out, "PNG")) {
    std::fprintf(stderr, "window_shot: cannot write %s\n", qPrintable(out));
    return 1;
  }
  std::printf("window_shot: %s (%dx%d)\n", qPrintable(out), shot.width(), shot.height());
  return 0;
}
