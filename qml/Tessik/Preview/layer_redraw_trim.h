// Draws each change of a layer's source in the one frame that makes the change.
//
// A live ShaderEffectSource (or an item's layer, which is one) hears of every
// change below its source from the scene graph, during the sync that applies
// it, and then asks its item for another frame (a queued update() from the
// render thread). The frame being rendered already draws the change into the
// layer, and with the RHI the threaded render loop renders every frame it
// syncs, so each change of a moving picture, such as a video frame, costs two
// renders of the whole window. This item cuts that request for the layers it
// names; every change still asks for its frame through the item that made it.
//
// Threads: `layers` is written on the GUI thread; the cut runs on the render
// thread after each sync, while the GUI thread waits, and keeps its state there.
#pragma once

#include <QList>
#include <QPointer>
#include <QQmlListProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace Tessik::Preview {

class LayerRedrawTrim : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  QML_ADDED_IN_VERSION(0, 0)
  // Each a ShaderEffectSource, or an item whose layer is enabled.
  Q_PROPERTY(QQmlListProperty<QQuickItem> layers READ layers)

 public:
  explicit LayerRedrawTrim(QQuickItem* parent = nullptr);

  QQmlListProperty<QQuickItem> layers();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  // Render thread, after each sync.
  void trim();

  static void appendLayer(QQmlListProperty<QQuickItem>* list, QQuickItem* item);
  static qsizetype layerCount(QQmlListProperty<QQuickItem>* list);
  static QQuickItem* layerAt(QQmlListProperty<QQuickItem>* list, qsizetype index);
  static void clearLayers(QQmlListProperty<QQuickItem>* list);

  // A layer that goes before this item is skipped.
  QList<QPointer<QQuickItem>> layers_;
  QMetaObject::Connection synced_;
  // The layer textures whose request is cut: a scene graph made anew makes
  // new ones, which are cut in turn.
  QList<QPointer<QObject>> trimmed_;
};

}  // namespace Tessik::Preview
