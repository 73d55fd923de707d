/*
 * Holds the tips the card shows and pages through them by timer, key or swipe. What is shown comes
 * from m_snapshot, which refresh() and advance() replace with the current result of visibleTips().
 * Content and index are written only in setSnapshot() and setCurrentIndex(), which emit the
 * signals the bindings depend on. The index is not corrected when the list shrinks, so code that
 * picks a tip goes through shownIndex(). updateTimer() derives the timer's state anew whenever one
 * of its three conditions changes. Static helpers turn a body into link markup and work out its
 * height.
 */
#include "tipsmodel.h"

#include "core/appstate.h"
#include "singletoninstance.h"

#include <QFont>
#include <QRegularExpression>
#include <QTextLayout>
#include <QVariantMap>

#include <algorithm>

namespace {

// The height is worked out with 16 px type although the body shows at 14 px: 16 * 1.3 = 20.8 px a
// line against 14 * 1.3 = 18.2 px.
constexpr double measureFontSize = 16;
constexpr int shownFontSize = 14;
constexpr double lineHeightFactor = 1.3;
// Links in the tips take the accent colour of the product.
const QString linkColor = QStringLiteral("#88D8B0");

// The neutral tip follows the system language, not the interface language.
Tip ninjaTip(const QString &lang)
{
    if (lang == QLatin1String("ru"))
        return {QStringLiteral("Инфо"), QStringLiteral("Tovra подключена и работает нормально")};
    return {QStringLiteral("Info"), QStringLiteral("Tovra is connected and functioning normally")};
}

// A tip is a list with the title first and the body second. value() gives an empty string for a
// missing entry, so a tip with one entry has a title and an empty body.
QString titleOf(const Tip &tip)
{
    return tip.value(0);
}

QString bodyOf(const Tip &tip)
{
    return tip.value(1);
}

QString escaped(const QString &text)
{
    // Escaping comes first; done after the line breaks became tags, it would turn those tags into
    // visible text.
    QString result = text.toHtmlEscaped();
    result.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return result;
}

} // namespace

TipsModel::TipsModel(AppState *state, std::chrono::milliseconds advanceInterval, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
    m_timer.setInterval(advanceInterval);
    connect(&m_timer, &QTimer::timeout, this, &TipsModel::advance);
}

TipsModel *TipsModel::create(QQmlEngine *, QJSEngine *jsEngine)
{
    return SingletonInstance<TipsModel>::forEngine(jsEngine);
}

void TipsModel::registerInstance(TipsModel *instance)
{
    SingletonInstance<TipsModel>::set(instance);
}

bool TipsModel::hasAnythingToShow() const
{
    return !m_state->tipsOverride().isEmpty() || !m_state->config().tips().isEmpty();
}

TipList TipsModel::visibleTips() const
{
    if (!hasAnythingToShow())
        return {};
    if (m_state->ninjaMode())
        return {ninjaTip(m_state->lang())};
    if (!m_state->tipsOverride().isEmpty())
        return m_state->tipsOverride();
    return m_state->config().tips();
}

QVariantList TipsModel::tips() const
{
    QVariantList result;
    for (const Tip &tip : m_snapshot) {
        result.append(QVariantMap{
            {QStringLiteral("title"), titleOf(tip)},
            {QStringLiteral("body"), bodyOf(tip)},
            {QStringLiteral("bodyHtml"), bodyHtml(bodyOf(tip))},
        });
    }
    return result;
}

int TipsModel::shownIndex() const
{
    // With 3 tips an index of 5 shows tip 2. The check for an empty list also prevents a modulo by
    // zero.
    return m_snapshot.isEmpty() ? 0 : m_currentIndex % count();
}

double TipsModel::cardHeight() const
{
    if (m_snapshot.isEmpty())
        return 0;
    const Tip &tip = m_snapshot.at(shownIndex());
    // The wrap width is the window's less 100 px. Before a width is set this is negative, and
    // measureBody() raises it to 0.
    return calculateHeight(measureBody(bodyOf(tip), m_windowWidth - 100), !titleOf(tip).isEmpty());
}

void TipsModel::setWindowWidth(double width)
{
    if (qFuzzyCompare(m_windowWidth, width))
        return;
    m_windowWidth = width;
    Q_EMIT windowWidthChanged();
    // A size change rebuilds the card, which reads its sources again.
    refresh();
    // Needed even when refresh() finds the same tips and emits nothing, because the new wrap width
    // alone can change the height.
    Q_EMIT cardHeightChanged();
}

// Leaves the timer alone: while the card is set up without a view, ticks still bring in new tips
// through advance().
void TipsModel::setViewAttached(bool attached)
{
    if (m_viewAttached == attached)
        return;
    m_viewAttached = attached;
    Q_EMIT viewAttachedChanged();
}

void TipsModel::setWindowShown(bool shown)
{
    if (m_windowShown == shown)
        return;
    m_windowShown = shown;
    Q_EMIT windowShownChanged();
    updateTimer();
}

void TipsModel::setHeld(bool held)
{
    if (m_held == held)
        return;
    m_held = held;
    Q_EMIT heldChanged();
    updateTimer();
}

// The index is reset before the new snapshot is taken, so bindings woken by tipsChanged() already
// read the first page. m_setUp is raised after the refresh, so on a first set-up the timer starts
// with the content in place.
void TipsModel::setUp()
{
    setCurrentIndex(0);
    setHeld(false);
    refresh();
    m_setUp = true;
    updateTimer();
}

void TipsModel::tearDown()
{
    // The snapshot and the index are left as they are; the next setUp() renews them.
    m_setUp = false;
    updateTimer();
    setViewAttached(false);
}

void TipsModel::updateTimer()
{
    // A hidden window shows no slide, so its ticks would only wake the
    // process; a window shown again waits one whole interval. A card the
    // user holds (to read it, or to page it by hand) waits as well.
    const bool run = m_setUp && m_windowShown && !m_held;
    // start() on a running timer would begin its interval again, so an unchanged state must not
    // reach it.
    if (run == m_timer.isActive())
        return;
    if (run)
        m_timer.start();
    else
        m_timer.stop();
    Q_EMIT runningChanged();
}

bool TipsModel::advance()
{
    TipList fresh = visibleTips();
    // With no tips in the sources a tick leaves the old snapshot on the card, whereas refresh()
    // would clear it.
    if (fresh.isEmpty())
        return false;
    if (!m_viewAttached) {
        // Nothing is on screen: let tips that arrived since show up, but
        // there is no page to move on from.
        setSnapshot(std::move(fresh));
        return false;
    }
    setSnapshot(std::move(fresh));
    // count() is already that of the fresh, non-empty list. With 3 tips index 2 wraps to 0; with a
    // single tip the index ends at 0 and advanced() is still emitted.
    setCurrentIndex((m_currentIndex + 1) % count());
    Q_EMIT advanced(m_currentIndex);
    return true;
}

bool TipsModel::page(int step)
{
    if (!m_viewAttached || m_snapshot.isEmpty())
        return false;
    // Refreshing can shrink the list, even to nothing, so the count is taken only afterwards.
    refresh();
    const int n = count();
    if (n < 2)
        return false;
    // C++ keeps the sign in a remainder, hence the added n: with 3 tips at index 0, a step of -1
    // gives (-1 + 3) % 3 = 2.
    const int target = ((shownIndex() + step) % n + n) % n;
    setCurrentIndex(target);
    Q_EMIT advanced(target);
    return true;
}

void TipsModel::swipedTo(int page)
{
    // A negative page becomes 0; one past the end is kept, and shownIndex() wraps it. advanced()
    // is not emitted, as the swipe has already moved the view.
    setCurrentIndex(std::max(0, page));
    refresh();
}

void TipsModel::refresh()
{
    setSnapshot(visibleTips());
}

void TipsModel::setSnapshot(TipList tips)
{
    if (tips == m_snapshot)
        return;
    // The member must hold the new tips before the signals go out, because bindings read count,
    // tips and height back during the emit.
    m_snapshot = std::move(tips);
    Q_EMIT tipsChanged();
    Q_EMIT currentIndexChanged(); // the shown index is taken modulo the count
    Q_EMIT cardHeightChanged();
}

void TipsModel::setCurrentIndex(int index)
{
    if (m_currentIndex == index)
        return;
    m_currentIndex = index;
    Q_EMIT currentIndexChanged();
    Q_EMIT cardHeightChanged();
}

int TipsModel::bodyFontSize() const
{
    return shownFontSize;
}

// The body goes in with the last arg() call, so a "%1" written in a tip is not taken for a
// placeholder.
QString TipsModel::bodyHtml(const QString &body)
{
    // Rich text takes its line height from the markup, not from the view.
    return QStringLiteral("<div style=\"line-height:%1px\">%2</div>")
        .arg(shownFontSize * lineHeightFactor)
        .arg(linkify(body, linkColor));
}

// A titled body of one line gives 61 + 20.8 = 81.8 and is raised to 120; with four lines it gives
// 61 + 83.2 = 144.2.
double TipsModel::calculateHeight(double bodyHeight, bool hasTitle)
{
    const double base = hasTitle ? 61 : 40;
    return std::max(120.0, base + bodyHeight);
}

double TipsModel::measureBody(const QString &body, double width)
{
    QFont font(QStringLiteral("Lato"));
    font.setPixelSize(static_cast<int>(measureFontSize));
    // One paragraph: line breaks in the text stay breaks within it.
    QString text = body;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides where this line breaks, so it must be set before the next line is
        // created.
        line.setLineWidth(std::max(0.0, width));
        ++lines;
    }
    layout.endLayout();
    // An empty body still counts as one line, 20.8 px.
    return std::max(lines, 1) * measureFontSize * lineHeightFactor;
}

QString TipsModel::linkify(const QString &text, const QString &linkColor)
{
    const QString style = linkColor.isEmpty() ? QStringLiteral("text-decoration:none")
                                              : QStringLiteral("text-decoration:none; color:%1").arg(linkColor);
    // Group 1 captures an e-mail address and group 2 a web address. The pattern is static, so it
    // is built once and not on each call.
    static const QRegularExpression address(QStringLiteral(
        R"(([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})|((?:https?://|www\.)[^\s<>"']+))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QString trailing = QStringLiteral(".,;:!?)]}");

    QString result;
    // Offset in `text` up to which the output is already written.
    qsizetype done = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString found = match.captured(0);
        // Sentence punctuation after an address is not part of it.
        while (!found.isEmpty() && trailing.contains(found.back()))
            found.chop(1);
        if (found.isEmpty())
            continue;
        // Group 1 has length 0 when the web branch matched. An address without a scheme needs one
        // added, or the link would count as relative.
        QString href;
        if (match.capturedLength(1) > 0)
            href = QStringLiteral("mailto:") + found;
        else if (found.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
            href = QStringLiteral("https://") + found;
        else
            href = found;
        result += escaped(text.mid(done, match.capturedStart(0) - done));
        // One arg() call fills all three places in a single pass. With chained calls a "%2F"
        // inside an address would be read as placeholder 2.
        result += QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>").arg(href.toHtmlEscaped(), style, escaped(found));
        // Counts the trimmed length, so punctuation cut from the match is written as plain text by
        // the next copy: a match of 20 characters trimmed by one moves this on by 19.
        done = match.capturedStart(0) + found.size();
    }
    result += escaped(text.mid(done));
    return result;
}
