#pragma once

#include "core/apperror.h"
#include "desktop/traykit.h"
#include "desktop/windowmanager.h"

#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// A window manager that keeps the window's state in fields, records every
// call by name and fails the calls a test names.
class FakeWindowManager : public WindowManager
{
    Q_OBJECT
public:
    bool visible = true;
    bool minimizedState = false;
    bool focusedState = true;
    bool preventClose = false;
    QStringList calls;
    QSet<QString> failing; // names of calls that throw

    // As in the other window calls, step() comes first: a call set to fail is recorded but changes
    // no state. The exception is thrown inside the coroutine, so it is kept in the task and
    // reaches whoever awaits it.
    QCoro::Task<> ensureInitialized() override { step("init"); co_return; }
    QCoro::Task<> waitUntilReadyToShow(std::function<void()> onReady) override
    {
        step("ready");
        // Runs the callback before the task completes. If "ready" is set to fail, the callback is
        // not run.
        onReady();
        co_return;
    }
    QCoro::Task<> show() override
    {
        step("show");
        visible = true;
        focusedState = true;
        co_return;
    }
    QCoro::Task<> focus() override
    {
        step("focus");
        focusedState = true;
        co_return;
    }
    QCoro::Task<> hide() override
    {
        step("hide");
        visible = false;
        focusedState = false;
        co_return;
    }
    QCoro::Task<> restore() override
    {
        // Clears just the minimized state. Focus stays lost after userMinimizes() until show(),
        // focus() or userFocuses() gives it back.
        step("restore");
        minimizedState = false;
        co_return;
    }
    QCoro::Task<bool> isVisible() override
    {
        step("isVisible");
        co_return visible;
    }
    QCoro::Task<bool> isMinimized() override
    {
        step("isMinimized");
        co_return minimizedState;
    }
    QCoro::Task<bool> isFocused() override
    {
        step("isFocused");
        co_return focusedState;
    }
    QCoro::Task<bool> isPreventClose() override
    {
        step("isPreventClose");
        co_return preventClose;
    }
    QCoro::Task<> setPreventClose(bool prevent) override
    {
        step(prevent ? "preventClose(on)" : "preventClose(off)");
        preventClose = prevent;
        co_return;
    }

    // What the user does to the window.
    void userMinimizes()
    {
        // The user's actions are not recorded in calls. The fields change before the signal goes
        // out, so a slot that asks for the state gets the new one.
        minimizedState = true;
        focusedState = false;
        Q_EMIT minimized();
    }
    void userFocusesAnotherWindow()
    {
        focusedState = false;
        Q_EMIT blurred();
    }
    void userFocuses()
    {
        focusedState = true;
        Q_EMIT focused();
    }
    void userCloses()
    {
        // With prevention on, the window stays as it is and the request is passed on as a signal.
        // With it off, the window disappears without one.
        if (preventClose) {
            Q_EMIT closeRequested();
        } else {
            visible = false;
            focusedState = false;
        }
    }

private:
    void step(const char *name)
    {
        const QString call = QString::fromLatin1(name);
        calls.append(call);
        // A name matches with or without its argument: "preventClose" in failing stops both
        // settings, "preventClose(on)" stops just switching it on.
        if (failing.contains(call) || failing.contains(call.section(QLatin1Char('('), 0, 0)))
            throw AppError::state(call + QStringLiteral(" failed"));
    }
};

// Counts tray objects destroyed from inside their own signal: a real QAction
// or QMenu goes on using itself after it emits, so each count is a crash.
struct FakeTrayAudit {
    static inline int destroyedInsideOwnSignal = 0;
};

class FakeTrayMenuItem : public TrayMenuItem
{
    Q_OBJECT
public:
    explicit FakeTrayMenuItem(QString label) : m_label(std::move(label)) {}
    void setLabel(const QString &label) override { m_label = label; }
    QString label() const override { return m_label; }
    void click()
    {
        QPointer<FakeTrayMenuItem> self(this);
        Q_EMIT clicked();
        if (!self)
            ++FakeTrayAudit::destroyedInsideOwnSignal;
    }

private:
    QString m_label;
};

class FakeTrayMenu : public TrayMenu
{
    Q_OBJECT
public:
    // The menu does not own its items. When one is destroyed its entry turns null and drops out of
    // layout(), as does an item that is not a FakeTrayMenuItem.
    void addItem(TrayMenuItem *item) override { m_entries.push_back(qobject_cast<FakeTrayMenuItem *>(item)); }
    // A separator is a null entry whose position is also noted, since a null alone could be a
    // destroyed item. With A, a separator and B added, m_separators holds 1; after B is destroyed,
    // layout() gives "A", "-".
    void addSeparator() override { m_entries.push_back(nullptr); m_separators.push_back(m_entries.size() - 1); }

    // The menu as shown: each item's current label, "-" for a separator.
    QStringList layout() const
    {
        QStringList out;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const bool separator = std::find(m_separators.begin(), m_separators.end(), i) != m_separators.end();
            if (separator)
                out.append(QStringLiteral("-"));
            else if (m_entries[i])
                out.append(m_entries[i]->label());
        }
        return out;
    }
    // Finds the first item by its current label, so after setLabel() the old text no longer
    // matches. Gives null when nothing matches.
    FakeTrayMenuItem *item(const QString &label) const
    {
        for (const auto &entry : m_entries) {
            if (entry && entry->label() == label)
                return entry;
        }
        return nullptr;
    }

    // The desktop opens the menu (a native menu, or ours at the icon).
    void open() { Q_EMIT aboutToShow(); }
    // The user picks the item labelled `label` from the open menu: as in Qt,
    // the menu closes first and the item fires after. False when no item
    // reads `label`.
    bool pick(const QString &label)
    {
        QPointer<FakeTrayMenu> self(this);
        QPointer<FakeTrayMenuItem> chosen = item(label);
        const bool found = chosen;
        Q_EMIT aboutToHide();
        if (chosen)
            chosen->click();
        if (!self)
            ++FakeTrayAudit::destroyedInsideOwnSignal;
        return found;
    }

private:
    // Entries are not removed, which keeps the positions in m_separators valid.
    std::vector<QPointer<FakeTrayMenuItem>> m_entries;
    std::vector<size_t> m_separators;
};

class FakeTrayIcon : public TrayIcon
{
    Q_OBJECT
public:
    bool visible = false;
    QString toolTip;
    QString image;
    QPointer<TrayMenu> menu;
    // The menu's layout each time it was opened.
    QList<QStringList> openings;
    // Runs as the menu opens (the menu taking the focus, say).
    std::function<void()> onOpen;

    void setVisible(bool on) override { visible = on; }
    void setToolTip(const QString &text) override { toolTip = text; }
    void setIconImage(const QString &path) override { image = path; }
    void setContextMenu(TrayMenu *m) override { menu = m; }
    void openContextMenu() override
    {
        auto *fake = qobject_cast<FakeTrayMenu *>(menu.data());
        if (fake)
            fake->open();
        openings.append(fake ? fake->layout() : QStringList());
        if (onOpen)
            onOpen();
    }

    // The clicks just emit signals; the menu opens when the code under test calls
    // openContextMenu().
    void leftClick() { Q_EMIT clicked(); }
    void rightClick() { Q_EMIT rightClicked(); }
    void doubleClick() { Q_EMIT doubleClicked(); }
};

// Makes fake tray objects; any create call can be told to fail.
class FakeTrayKit : public TrayKit
{
public:
    bool failIcon = false;
    // What the kit says of the desktop's tray: unless set, that there is one
    // exactly when the icon can be made.
    std::optional<bool> trayHost;
    bool failMenu = false;
    QSet<int> failItems; // 0-based order of createMenuItem calls
    int iconsCreated = 0;
    int itemsAsked = 0;
    QPointer<FakeTrayIcon> icon;
    QPointer<FakeTrayMenu> menu;

    bool isTrayAvailable() const override { return trayHost.value_or(!failIcon); }
    std::unique_ptr<TrayIcon> createIcon() override
    {
        if (failIcon)
            return nullptr;
        ++iconsCreated;
        auto made = std::make_unique<FakeTrayIcon>();
        icon = made.get();
        return made;
    }
    std::unique_ptr<TrayMenu> createMenu() override
    {
        if (failMenu)
            return nullptr;
        auto made = std::make_unique<FakeTrayMenu>();
        menu = made.get();
        return made;
    }
    std::unique_ptr<TrayMenuItem> createMenuItem(const QString &label) override
    {
        if (failItems.contains(itemsAsked++))
            return nullptr;
        return std::make_unique<FakeTrayMenuItem>(label);
    }
};
