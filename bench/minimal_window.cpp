// The yardstick of the idle benchmark: a Qt Quick window showing nothing.
#include <QGuiApplication>
#include <QQuickView>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(QColor(0x12, 0x12, 0x14));
    view.resize(420, 760);
    view.show();
    return app.exec();
}
