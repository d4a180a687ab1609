// The companion of one top-level QML window: decides by the onboarding state
// whether the window may open, opens and closes it, places it before it opens
// (on the screen under the cursor, beside its anchor window, inside the usable
// area) and reports the usable area of its screen to QML.
//
// The owner sets the anchor, the allowed states and the links, then attaches
// the native window, which the QML engine keeps owning; until then every
// operation does nothing. GUI thread only; every link is a direct call.
#pragma once

#include <QGuiApplication>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QQuickWindow>
#include <QRect>
#include <QScreen>

#include "controllers/auth_controller.h"

namespace Tessik::Window {

class BaseWindow : public QObject {
  Q_OBJECT
  Q_PROPERTY(QQuickWindow* quickWindow READ quickWindow NOTIFY quickWindowChanged)
  Q_PROPERTY(Tessik::Window::BaseWindow* anchorWindow READ anchorWindow NOTIFY anchorWindowChanged)
  Q_PROPERTY(int screenX READ screenX NOTIFY screenXChanged BINDABLE bindableScreenX)
  Q_PROPERTY(int screenY READ screenY NOTIFY screenYChanged BINDABLE bindableScreenY)
  Q_PROPERTY(int screenWidth READ screenWidth NOTIFY screenWidthChanged BINDABLE bindableScreenWidth)
  Q_PROPERTY(int screenHeight READ screenHeight NOTIFY screenHeightChanged BINDABLE bindableScreenHeight)
  Q_PROPERTY(bool sameScreenWithAnchor READ sameScreenWithAnchor NOTIFY sameScreenWithAnchorChanged BINDABLE
                 bindableSameScreenWithAnchor)

 public:
  // Free pixels kept between a placed window and the screen's edges or its anchor.
  static constexpr int kMargin = 32;

  explicit BaseWindow(QObject* parent);
  ~BaseWindow() override;

  QQuickWindow* quickWindow() const { return quickWindow_; }
  // Attaches the native window and raises quickWindowChanged: the window is
  // hidden (closed is raised) and its screen's usable area tracked from now on.
  void setQuickWindow(QQuickWindow* window);
  BaseWindow* anchorWindow() const { return anchorWindow_; }
  // Stores the anchor and raises anchorWindowChanged.
  void setAnchorWindow(BaseWindow* anchor);
  bool sameScreenWithAnchor() const { return sameScreenWithAnchor_.value(); }
  QBindable<bool> bindableSameScreenWithAnchor() { return &sameScreenWithAnchor_; }
  void setSameScreenWithAnchor(bool value);

  // The usable area (available geometry) of the window's screen.
  int screenX() const { return screenX_.value(); }
  int screenY() const { return screenY_.value(); }
  int screenWidth() const { return screenWidth_.value(); }
  int screenHeight() const { return screenHeight_.value(); }
  QBindable<int> bindableScreenX() { return &screenX_; }
  QBindable<int> bindableScreenY() { return &screenY_; }
  QBindable<int> bindableScreenWidth() { return &screenWidth_; }
  QBindable<int> bindableScreenHeight() { return &screenHeight_; }

  // While set, a window about to open moves to the screen under the cursor.
  void setApplication(QPointer<QGuiApplication> application);
  // The source of the onboarding state; from now on a state in which the
  // window may not open closes it.
  void setAuthController(QPointer<AuthController> auth);
  // QAuthState::Enum values in which the window may open; {Tutorial, Main} at first.
  void setAllowedStates(QList<int> states);
  const QList<int>& allowedStates() const { return allowedStates_; }

  // Places, shows, raises and activates the window when it may open.
  Q_INVOKABLE void open();
  // open, then autoOpened or manualOpened whether or not the window opened.
  Q_INVOKABLE void autoOpen();
  Q_INVOKABLE void manualOpen();
  Q_INVOKABLE void close();
  Q_INVOKABLE bool canOpen();
  Q_INVOKABLE bool isVisible() const;
  // Pulls the window back inside the usable area of its screen (or of its
  // anchor's, with sameScreenWithAnchor), keeping the margin free.
  Q_INVOKABLE void validatePosition();

 Q_SIGNALS:
  void quickWindowChanged();
  void anchorWindowChanged();
  void screenXChanged();
  void screenYChanged();
  void screenWidthChanged();
  void screenHeightChanged();
  void sameScreenWithAnchorChanged();
  void opened();
  void autoOpened();
  void manualOpened();
  void closed();
  void willBeOpened();
  void screenChanged();

 private Q_SLOTS:
  void onQuickWindowChanged();
  void onWillBeOpened();

 private:
  void trackScreen(QScreen* screen);
  void takeUsableArea(const QRect& area);
  void onStateChanged();

  QPointer<QQuickWindow> quickWindow_;
  QPointer<BaseWindow> anchorWindow_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(BaseWindow, int, screenX_, 0, &BaseWindow::screenXChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(BaseWindow, int, screenY_, 0, &BaseWindow::screenYChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(BaseWindow, int, screenWidth_, 0, &BaseWindow::screenWidthChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(BaseWindow, int, screenHeight_, 0, &BaseWindow::screenHeightChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(BaseWindow, bool, sameScreenWithAnchor_, false,
                                       &BaseWindow::sameScreenWithAnchorChanged)
  QPointer<QGuiApplication> application_;
  QPointer<AuthController> auth_;
  QList<int> allowedStates_{int(QAuthState::Enum::Tutorial), int(QAuthState::Enum::Main)};

  // Links to the attached window, its tracked screen and the auth controller,
  // cut when any of them is replaced.
  QMetaObject::Connection visibleLink_;
  QMetaObject::Connection windowScreenLink_;
  QMetaObject::Connection screenAreaLink_;
  QMetaObject::Connection stateLink_;
};

}  // namespace Tessik::Window
