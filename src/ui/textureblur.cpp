/*
 * Softens a source item by drawing its texture four times, each copy moved diagonally by the shift
 * and blended over the ones before. The setters only store values and ask for a repaint;
 * updatePaintNode() then looks up the source's current texture, builds the nodes once and
 * refreshes them on later calls.
 */
#include "textureblur.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGOpacityNode>
#include <QSGTextureProvider>

#include <array>

namespace {

struct Copy {
    int towardsX;
    int towardsY;
    // Drawn in turn at 1, 1/2, 1/3 and 1/4: each ends up counting a quarter.
    qreal opacity;
};
// Each copy dims those under it. With an opaque source the first keeps 1 * 1/2 * 2/3 * 3/4 = 1/4
// and the second 1/2 * 2/3 * 3/4 = 1/4, so another order or number of copies needs other
// opacities.
constexpr std::array<Copy, 4> copies{{{-1, -1, 1.0}, {1, -1, 1.0 / 2}, {-1, 1, 1.0 / 3}, {1, 1, 1.0 / 4}}};

} // namespace

TextureBlur::TextureBlur(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void TextureBlur::setSource(QQuickItem *source)
{
    if (m_source == source)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    // Its texture goes with it: the copies must not draw it any more.
    if (source)
        connect(source, &QObject::destroyed, this, &QQuickItem::update);
    Q_EMIT sourceChanged();
    update();
}

void TextureBlur::setShift(qreal shift)
{
    if (qFuzzyCompare(m_shift, shift))
        return;
    m_shift = shift;
    Q_EMIT shiftChanged();
    update();
}

QSGNode *TextureBlur::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    QSGTextureProvider *provider = m_source && m_source->isTextureProvider() ? m_source->textureProvider() : nullptr;
    QSGTexture *texture = provider ? provider->texture() : nullptr;
    // The provider can differ from one frame to the next, so the connection moves with it. It is
    // queued so that update() runs in the item's own thread.
    if (provider != m_provider) {
        if (m_provider)
            disconnect(m_provider, nullptr, this, nullptr);
        m_provider = provider;
        // Emitted on the render thread whenever the source draws anew.
        if (provider)
            connect(provider, &QSGTextureProvider::textureChanged, this, &QQuickItem::update, Qt::QueuedConnection);
    }
    if (!texture || width() <= 0 || height() <= 0) {
        delete oldNode;
        return nullptr;
    }

    QSGNode *root = oldNode;
    if (!root) {
        root = new QSGNode;
        for (const Copy &copy : copies) {
            auto *fade = new QSGOpacityNode;
            fade->setOpacity(copy.opacity);
            QSGImageNode *image = window()->createImageNode();
            // The four nodes share one texture that belongs to the provider, so none of them may
            // delete it.
            image->setOwnsTexture(false);
            image->setFiltering(QSGTexture::Linear);
            fade->appendChildNode(image);
            root->appendChildNode(fade);
        }
    }
    // The fades are walked in the order they were added, so each meets its own copy. With a shift
    // of 2 the first image lands at (-2, -2) and the last at (2, 2).
    QSGNode *fade = root->firstChild();
    for (const Copy &copy : copies) {
        auto *image = static_cast<QSGImageNode *>(fade->firstChild());
        image->setTexture(texture);
        image->setRect(QRectF(copy.towardsX * m_shift, copy.towardsY * m_shift, width(), height()));
        // The same texture with new content is no change the node would see.
        image->markDirty(QSGNode::DirtyMaterial);
        fade = fade->nextSibling();
    }
    return root;
}
