/*
 * Probes OpenGL with a throwaway context and switches Qt Quick to its software renderer when the
 * driver is missing, unusable or a software rasteriser itself; Windows builds skip this.
 */
#include "scenegraphbackend.h"

#include "core/logging.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

bool openGlIsSoftware()
{
    QOpenGLContext context;
    // Failing to get a context counts as software, since hardware drawing could not work either.
    if (!context.create())
        return true;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return true;
    // The string belongs to the driver and needs a current context, so it is copied before
    // doneCurrent.
    const auto *renderer = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QString name = renderer ? QString::fromLatin1(renderer) : QString();
    context.doneCurrent();
    qCInfo(lcUi) << "OpenGL renderer:" << name;
    return name.isEmpty() || name.contains(QLatin1String("llvmpipe"), Qt::CaseInsensitive)
        || name.contains(QLatin1String("softpipe"), Qt::CaseInsensitive)
        || name.contains(QLatin1String("Software Rasterizer"), Qt::CaseInsensitive)
        || name.contains(QLatin1String("SwiftShader"), Qt::CaseInsensitive);
}

} // namespace

void chooseSceneGraphBackend()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        return;
#ifndef Q_OS_WIN
    // The platform test comes first, so offscreen runs skip the probe.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || openGlIsSoftware()) {
        qCInfo(lcUi) << "No hardware OpenGL; using the software scene graph";
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
#endif
}
