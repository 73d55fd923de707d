#pragma once

#include <QJSEngine>
#include <QPointer>

// The C++-owned instance a QML singleton hands to the engine. The program
// (or a test) makes the object and registers it before loading any view.
template<typename T>
class SingletonInstance
{
public:
    static void set(T *instance) { holder() = instance; }
    static T *get() { return holder().data(); }

    static T *forEngine(QJSEngine *engine)
    {
        T *instance = get();
        Q_ASSERT_X(instance, "SingletonInstance", "register the instance before loading QML");
        if (instance)
            QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
        Q_UNUSED(engine);
        return instance;
    }

private:
    static QPointer<T> &holder()
    {
        static QPointer<T> instance;
        return instance;
    }
};
