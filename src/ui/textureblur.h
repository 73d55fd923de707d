#pragma once

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

class QSGTextureProvider;

// Draws the texture of a texture provider (a ShaderEffectSource rendered many
// times smaller than this item) four times over the item, stretched with
// smooth filtering, shifted by `shift` pixels towards each corner and blended
// evenly, which hides the texel grid: a soft blur of what the source shows.
// The source renders once however often its texture is drawn, and the copies
// are the scene graph's own image nodes, so the software renderer draws them
// as the hardware one does.
class TextureBlur : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal shift READ shift WRITE setShift NOTIFY shiftChanged)

public:
    explicit TextureBlur(QQuickItem *parent = nullptr);

    QQuickItem *source() const { return m_source; }
    void setSource(QQuickItem *source);
    qreal shift() const { return m_shift; }
    void setShift(qreal shift);

Q_SIGNALS:
    void sourceChanged();
    void shiftChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;

private:
    QPointer<QQuickItem> m_source;
    qreal m_shift = 0;
    // Render thread only: the provider whose new content repaints the copies.
    QPointer<QSGTextureProvider> m_provider;
};
