#pragma once

#include "core/serviceconfig.h"

#include <QObject>
#include <QQmlEngine>
#include <QTimer>
#include <QVariantList>

#include <chrono>

class AppState;

// The tips card's content and paging. The card shows a snapshot of the tips
// taken when it is set up, at each tick that advances it, after a swipe and
// when the window's width changes; between those moments new tips wait.
// The card moves on by itself only while its window is shown.
class TipsModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Tips)
    QML_SINGLETON
    Q_PROPERTY(QVariantList tips READ tips NOTIFY tipsChanged)
    Q_PROPERTY(int count READ count NOTIFY tipsChanged)
    Q_PROPERTY(bool isShown READ isShown NOTIFY tipsChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(int shownIndex READ shownIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(double cardHeight READ cardHeight NOTIFY cardHeightChanged)
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY windowWidthChanged)
    Q_PROPERTY(bool viewAttached READ viewAttached WRITE setViewAttached NOTIFY viewAttachedChanged)
    Q_PROPERTY(bool windowShown READ windowShown WRITE setWindowShown NOTIFY windowShownChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runningChanged)
    // The user holds the card (pointer over it, or keyboard focus in it):
    // it does not move on by itself meanwhile.
    Q_PROPERTY(bool held READ held WRITE setHeld NOTIFY heldChanged)
    // The size of the body's type.
    Q_PROPERTY(int bodyFontSize READ bodyFontSize CONSTANT)

public:
    TipsModel(AppState *state, std::chrono::milliseconds advanceInterval, QObject *parent = nullptr);

    static TipsModel *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    static void registerInstance(TipsModel *instance);

    // Whether the card shows anything: an override or the service's tips
    // (ninja mode only replaces what would be shown).
    bool hasAnythingToShow() const;
    // The tips to show now, by precedence: the neutral ninja tip, the
    // override, the service's tips.
    TipList visibleTips() const;

    QVariantList tips() const;
    const TipList &snapshot() const { return m_snapshot; }
    int count() const { return static_cast<int>(m_snapshot.size()); }
    bool isShown() const { return !m_snapshot.isEmpty(); }
    int currentIndex() const { return m_currentIndex; }
    int shownIndex() const;
    double cardHeight() const;
    double windowWidth() const { return m_windowWidth; }
    void setWindowWidth(double width);
    bool viewAttached() const { return m_viewAttached; }
    void setViewAttached(bool attached);
    bool windowShown() const { return m_windowShown; }
    void setWindowShown(bool shown);
    bool isRunning() const { return m_timer.isActive(); }
    bool held() const { return m_held; }
    void setHeld(bool held);
    int bodyFontSize() const;

    // The card appeared: first tip, fresh content, the advance timer started
    // (once the window is shown).
    Q_INVOKABLE void setUp();
    // The card went away: the timer stops.
    Q_INVOKABLE void tearDown();
    // One tick of the advance timer. Returns whether the card moved on.
    Q_INVOKABLE bool advance();
    // The user swiped to `page`.
    Q_INVOKABLE void swipedTo(int page);
    // The user pages by keyboard: `step` pages on (negative: back), wrapping
    // round; the card slides there as on a tick. Returns whether it moved.
    Q_INVOKABLE bool page(int step);
    // Takes a fresh snapshot of the sources.
    Q_INVOKABLE void refresh();

    // max(120, base + body height), base 61 with a title and 40 without.
    static double calculateHeight(double bodyHeight, bool hasTitle);
    // The body laid out as one paragraph in Lato 16 px, line height 1.3,
    // wrapped at `width`.
    static double measureBody(const QString &body, double width);
    // The body as rich text: web and e-mail addresses become links, the rest
    // is escaped, line breaks are kept. Links take `linkColor` when given.
    static QString linkify(const QString &text, const QString &linkColor = {});
    // The body as the card shows it: linked, with its lines 1.3 times the
    // type's size apart (about 18 px), whatever the font's own line.
    static QString bodyHtml(const QString &body);

Q_SIGNALS:
    void tipsChanged();
    void currentIndexChanged();
    void cardHeightChanged();
    void windowWidthChanged();
    void viewAttachedChanged();
    void windowShownChanged();
    void runningChanged();
    void heldChanged();
    // The card moved on by itself to `index`; the view slides there.
    void advanced(int index);

private:
    void setSnapshot(TipList tips);
    void setCurrentIndex(int index);
    // Runs the advance timer exactly while set up and shown.
    void updateTimer();

    AppState *m_state;
    QTimer m_timer;
    TipList m_snapshot;
    int m_currentIndex = 0;
    double m_windowWidth = 0;
    bool m_viewAttached = false;
    bool m_windowShown = true;
    bool m_setUp = false;
    bool m_held = false;
};
