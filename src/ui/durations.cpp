/*
 * Keeps the given timings and routes QML's request for the singleton through SingletonInstance,
 * where registerInstance puts the object.
 */
#include "durations.h"

#include "singletoninstance.h"

Durations::Durations(const Timings &timings, QObject *parent)
    : QObject(parent)
    , m_timings(timings)
{
}

Durations *Durations::create(QQmlEngine *, QJSEngine *jsEngine)
{
    return SingletonInstance<Durations>::forEngine(jsEngine);
}

void Durations::registerInstance(Durations *instance)
{
    SingletonInstance<Durations>::set(instance);
}
