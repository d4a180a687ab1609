#include "app/base_window.h"

#include <QCursor>
#include <cstdint>

#include "controllers/assign.h"

namespace Tessik::Window {

BaseWindow::BaseWindow(QObject* parent) : QObject(parent) {
  // First receivers of their signals: the placement runs before anyone who
  // listens to willBeOpened later (the window controller's cascade).
  connect(this, &BaseWindow::willBeOpened, this, &BaseWindow::onWillBeOpened);
  connect(this, &BaseWindow::quickWindowChanged, this, &BaseWindow::onQuickWindowChanged);
}

// The native window stays the engine's; the links end with this object.
BaseWindow::~BaseWindow() = default;

void BaseWindow::setQuickWindow(QQuickWindow* window) {
  quickWindow_ = window;
  Q_EMIT quickWindowChanged();
}

void BaseWindow::setAnchorWindow(BaseWindow* anchor) {
  anchorWindow_ = anchor;
  Q_EMIT anchorWindowChanged();
}

void BaseWindow::setSameScreenWithAnchor(bool value) { storeIfChanged(sameScreenWithAnchor_, value); }

void BaseWindow::setApplication(QPointer<QGuiApplication> application) { application_ = std::move(application); }

void BaseWindow::setAuthController(QPointer<AuthController> auth) {
  disconnect(stateLink_);
  auth_ = std::move(auth);
  if (auth_) stateLink_ = connect(auth_, &AuthController::stateChanged, this, &BaseWindow::onStateChanged);
}

void BaseWindow::setAllowedStates(QList<int> states) { allowedStates_ = std::move(states); }

void BaseWindow::open() {
  if (!quickWindow_ || !canOpen()) return;
  Q_EMIT willBeOpened();
  // A receiver of willBeOpened may have taken the window away.
  if (!quickWindow_) return;
  quickWindow_->show();
  quickWindow_->raise();
  quickWindow_->requestActivate();
  Q_EMIT opened();
}

void BaseWindow::autoOpen() {
  open();
  Q_EMIT autoOpened();
}

void BaseWindow::manualOpen() {
  open();
  Q_EMIT manualOpened();
}

void BaseWindow::close() {
  if (!quickWindow_) return;
  quickWindow_->hide();
  Q_EMIT closed();
}

bool BaseWindow::canOpen() {
  if (!auth_) return false;
  return allowedStates_.contains(auth_->state());
}

bool BaseWindow::isVisible() const { return quickWindow_ && quickWindow_->isVisible(); }

void BaseWindow::onQuickWindowChanged() {
  disconnect(visibleLink_);
  disconnect(windowScreenLink_);
  if (!quickWindow_) return;
  // The visibility as signalled, not read back: QWindow's destructor hides a
  // shown window, and the window is no QQuickWindow any more by then.
  visibleLink_ = connect(quickWindow_, &QWindow::visibleChanged, this, [this](bool visible) {
    if (visible) {
      Q_EMIT opened();
    } else {
      Q_EMIT closed();
    }
  });
  windowScreenLink_ = connect(quickWindow_, &QWindow::screenChanged, this, &BaseWindow::trackScreen);
  // The current screen is taken at once, as if the window had just moved there.
  trackScreen(quickWindow_->screen());
  close();
}

void BaseWindow::trackScreen(QScreen* screen) {
  Q_EMIT screenChanged();
  if (screen == nullptr) return;
  disconnect(screenAreaLink_);
  screenAreaLink_ = connect(screen, &QScreen::availableGeometryChanged, this, &BaseWindow::takeUsableArea);
  takeUsableArea(screen->availableGeometry());
}

void BaseWindow::takeUsableArea(const QRect& area) {
  storeIfChanged(screenX_, area.left());
  storeIfChanged(screenY_, area.top());
  storeIfChanged(screenWidth_, area.width());
  storeIfChanged(screenHeight_, area.height());
}

void BaseWindow::onStateChanged() {
  if (!canOpen()) close();
}

void BaseWindow::onWillBeOpened() {
  if (!quickWindow_) return;
  QScreen* screen = quickWindow_->screen();
  if (application_) {
    QScreen* cursorScreen = QGuiApplication::screenAt(QCursor::pos());
    if (screen != nullptr && cursorScreen != nullptr) {
      const QRect cur = screen->availableGeometry();
      const QRect dst = cursorScreen->availableGeometry();
      // An empty usable area gives no scale to carry the place over with.
      if (cur != dst && !cur.isEmpty()) {
        // The window keeps its relative place, scaled to the cursor's screen;
        // 64-bit products, truncated toward zero like the 32-bit quotient.
        const int64_t wx = quickWindow_->x(), wy = quickWindow_->y();
        const int x = int(dst.left() + int64_t(dst.width()) * (wx - cur.left()) / cur.width());
        const int y = int(dst.top() + int64_t(dst.height()) * (wy - cur.top()) / cur.height());
        quickWindow_->setPosition(x, y);
        quickWindow_->setScreen(cursorScreen);
        screen = quickWindow_->screen();
      }
    }
  }
  if (anchorWindow_ && anchorWindow_->isVisible() && anchorWindow_->quickWindow()) {
    QScreen* anchorScreen = anchorWindow_->quickWindow()->screen();
    if (screen != nullptr && anchorScreen != nullptr && screen->geometry() == anchorScreen->geometry()) {
      const QRect anchor = anchorWindow_->quickWindow()->geometry();
      quickWindow_->setPosition(anchor.left() + anchor.width() + kMargin, anchor.top());
    }
  }
  validatePosition();
}

void BaseWindow::validatePosition() {
  if (!quickWindow_) return;
  const QRect g = quickWindow_->geometry();
  int left = g.left(), top = g.top();
  const int right = g.right(), bottom = g.bottom();
  QScreen* reference = quickWindow_->screen();
  if (sameScreenWithAnchor_.value() && anchorWindow_ && anchorWindow_->isVisible() &&
      anchorWindow_->quickWindow()) {
    reference = anchorWindow_->quickWindow()->screen();
  }
  if (reference == nullptr) return;
  const QRect area = reference->availableGeometry();
  if (left < area.left()) left = area.left() + kMargin;
  if (top < area.top()) top = area.top() + kMargin;
  // Width and height from the edges as they are now: a window pulled in from
  // the left is measured from its new left edge.
  const int width = right - left + 1, height = bottom - top + 1;
  if (width + kMargin < area.width() && height + kMargin < area.height()) {
    if (right > area.right()) left = area.right() - width - kMargin;
    if (bottom > area.bottom()) top = area.bottom() - height - kMargin;
  }
  if (QPoint(left, top) != g.topLeft()) quickWindow_->setPosition(left, top);
}

}  // namespace Tessik::Window
