/*
 * Offers the views' animation and display times to QML as plain integers. The constructor takes a
 * copy of the Timings, and each getter turns one field of it into a count through ms(). The
 * constructor needs that argument, so QML obtains the object through create() instead of building
 * one itself.
 */
#pragma once

#include "core/timings.h"

#include <QObject>
#include <QQmlEngine>

// The views' durations, in milliseconds, from the product's Timings.
class Durations : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int routeFade READ routeFade CONSTANT)
    Q_PROPERTY(int backgroundFade READ backgroundFade CONSTANT)
    Q_PROPERTY(int statusEntrance READ statusEntrance CONSTANT)
    Q_PROPERTY(int statusWidth READ statusWidth CONSTANT)
    Q_PROPERTY(int notice READ notice CONSTANT)
    Q_PROPERTY(int tipsAdvance READ tipsAdvance CONSTANT)
    Q_PROPERTY(int tipsSlide READ tipsSlide CONSTANT)
    Q_PROPERTY(int tipsHeight READ tipsHeight CONSTANT)
    Q_PROPERTY(int ringCycle READ ringCycle CONSTANT)
    Q_PROPERTY(int ringPause READ ringPause CONSTANT)
    Q_PROPERTY(int ringFade READ ringFade CONSTANT)

public:
    explicit Durations(const Timings &timings, QObject *parent = nullptr);

    // The factory Qt calls for a QML_SINGLETON type; the two engine parameters belong to the
    // signature it looks for.
    static Durations *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    static void registerInstance(Durations *instance);

    int routeFade() const { return ms(m_timings.routeFade); }
    int backgroundFade() const { return ms(m_timings.backgroundFade); }
    int statusEntrance() const { return ms(m_timings.statusEntrance); }
    int statusWidth() const { return ms(m_timings.statusWidth); }
    int notice() const { return ms(m_timings.notice); }
    int tipsAdvance() const { return ms(m_timings.tipsAdvance); }
    int tipsSlide() const { return ms(m_timings.tipsSlide); }
    int tipsHeight() const { return ms(m_timings.tipsHeight); }
    int ringCycle() const { return ms(m_timings.ringCycle); }
    int ringPause() const { return ms(m_timings.ringPause); }
    int ringFade() const { return ms(m_timings.ringFade); }

private:
    // Narrows the count to int, which at 32 bits holds about 24 days. Coarser durations convert on
    // the way in, so 2 s gives 2000.
    static int ms(std::chrono::milliseconds value) { return static_cast<int>(value.count()); }
    // Must not change after construction: the properties are CONSTANT, so bindings would not
    // notice.
    Timings m_timings;
};
