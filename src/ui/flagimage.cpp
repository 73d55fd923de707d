/*
 * Loads the flag when its source changes and paints it stretched to the item's size inside a
 * rounded clip.
 */
#include "flagimage.h"

#include <QPainter>
#include <QPainterPath>

FlagImage::FlagImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void FlagImage::setSource(const QUrl &source)
{
    if (m_source == source)
        return;
    m_source = source;
    // Flags are resources: "qrc:/flags/de.png" is the file ":/flags/de.png".
    const QString path = source.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + source.path() : source.toLocalFile();
    // A URL that is neither qrc nor a local file gives an empty path, and so a null image that
    // paint() leaves undrawn.
    m_image = path.isEmpty() ? QImage() : QImage(path);
    Q_EMIT sourceChanged();
    // Schedules a repaint; without it the old picture would stay on screen.
    update();
}

void FlagImage::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void FlagImage::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    const QRectF bounds(0, 0, width(), height());
    QPainterPath clip;
    clip.addRoundedRect(bounds, m_radius, m_radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Has to be set before drawing, as a clip affects only what is painted after it.
    painter->setClipPath(clip);
    painter->drawImage(bounds, m_image);
}
