#include "layer_redraw_trim.h"

#include <QSGTexture>
#include <QSGTextureProvider>
#include <utility>

namespace Tessik::Preview {

namespace {

constexpr const char* kEffectSource = "QQuickShaderEffectSource";

// The ShaderEffectSource that draws `item`: the item itself, or the one its
// enabled layer made, a sibling whose source is the item.
QQuickItem* effectSourceOf(QQuickItem* item) {
  if (item == nullptr) return nullptr;
  if (item->inherits(kEffectSource)) return item;
  QQuickItem* parent = item->parentItem();
  if (parent == nullptr) return nullptr;
  for (QQuickItem* sibling : parent->childItems()) {
    if (sibling->inherits(kEffectSource) &&
        sibling->property("sourceItem").value<QQuickItem*>() == item)
      return sibling;
  }
  return nullptr;
}

}  // namespace

LayerRedrawTrim::LayerRedrawTrim(QQuickItem* parent) : QQuickItem(parent) {}

QQmlListProperty<QQuickItem> LayerRedrawTrim::layers() {
  return {this, nullptr, &appendLayer, &layerCount, &layerAt, &clearLayers};
}

void LayerRedrawTrim::appendLayer(QQmlListProperty<QQuickItem>* list, QQuickItem* item) {
  static_cast<LayerRedrawTrim*>(list->object)->layers_.append(item);
}

qsizetype LayerRedrawTrim::layerCount(QQmlListProperty<QQuickItem>* list) {
  return static_cast<LayerRedrawTrim*>(list->object)->layers_.size();
}

QQuickItem* LayerRedrawTrim::layerAt(QQmlListProperty<QQuickItem>* list, qsizetype index) {
  return static_cast<LayerRedrawTrim*>(list->object)->layers_.at(index);
}

void LayerRedrawTrim::clearLayers(QQmlListProperty<QQuickItem>* list) {
  static_cast<LayerRedrawTrim*>(list->object)->layers_.clear();
}

void LayerRedrawTrim::itemChange(ItemChange change, const ItemChangeData& value) {
  if (change == ItemSceneChange) {
    QObject::disconnect(synced_);
    // The GUI thread waits while the signal runs: the items hold still.
    if (value.window != nullptr)
      synced_ = connect(value.window, &QQuickWindow::afterSynchronizing, this,
                        &LayerRedrawTrim::trim, Qt::DirectConnection);
  }
  QQuickItem::itemChange(change, value);
}

void LayerRedrawTrim::trim() {
  trimmed_.removeIf([](const QPointer<QObject>& texture) { return texture.isNull(); });
  for (const QPointer<QQuickItem>& layer : std::as_const(layers_)) {
    QQuickItem* source = effectSourceOf(layer.data());
    if (source == nullptr || source->window() == nullptr) continue;
    QSGTextureProvider* provider = source->textureProvider();
    QSGTexture* texture = provider != nullptr ? provider->texture() : nullptr;
    if (texture == nullptr || trimmed_.contains(texture)) continue;
    // Only the request to the source item goes; the texture still learns of
    // every change and is drawn anew in the frame that brings it.
    if (texture->metaObject()->indexOfSignal("updateRequested()") >= 0)
      QObject::disconnect(texture, SIGNAL(updateRequested()), source, SLOT(update()));
    trimmed_.append(texture);
  }
}

}  // namespace Tessik::Preview
