#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <QVariantList>

class AppState;
class ConnectionControls;

// The region selector of the home screen: the pill with the current region's
// flag (or the sparkle for automatic choice), its label and the gradient in
// the flag's colours, and the menu of the regions the service offers. The
// choice itself is the connection's work.
class RegionSelectorViewModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Regions)
    QML_SINGLETON
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString currentKey READ currentKey NOTIFY changed)
    Q_PROPERTY(bool isAuto READ isAuto NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    // The current region's flag; empty for automatic choice and for regions
    // without a known country (the globe).
    Q_PROPERTY(QUrl flagUrl READ flagUrl NOTIFY changed)
    Q_PROPERTY(QColor gradientTop READ gradientTop NOTIFY changed)
    Q_PROPERTY(QColor gradientMiddle READ gradientMiddle NOTIFY changed)
    Q_PROPERTY(QColor gradientBottom READ gradientBottom NOTIFY changed)
    // Menu entries in the service's order: maps with "key", "label",
    // "isAuto", "flagUrl" (empty: globe) and "isCurrent".
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY changed)
    // The marked entry, -1 when the stored region is not offered.
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)

public:
    explicit RegionSelectorViewModel(AppState *state, QObject *parent = nullptr);

    static RegionSelectorViewModel *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    static void registerInstance(RegionSelectorViewModel *instance);

    void setConnection(ConnectionControls *connection);

    bool shown() const { return m_shown; }
    QString currentKey() const { return m_currentKey; }
    bool isAuto() const { return m_isAuto; }
    QString label() const { return m_label; }
    QUrl flagUrl() const { return m_flagUrl; }
    QColor gradientTop() const { return m_gradient[0]; }
    QColor gradientMiddle() const { return m_gradient[1]; }
    QColor gradientBottom() const { return m_gradient[2]; }
    QVariantList menuItems() const { return m_menuItems; }
    int currentIndex() const { return m_currentIndex; }

    // A region chosen in the menu.
    Q_INVOKABLE void select(const QString &regionKey);

    // The small flag of a region key; empty when it has none (the globe).
    QUrl regionFlag(const QString &regionKey);

    // Builds the pill and the menu from the preferences and the configuration now.
    void rebuild();

Q_SIGNALS:
    void changed();

private:
    // Many causes in one turn of the event loop give one rebuild.
    void scheduleRebuild();

    AppState *m_state;
    QPointer<ConnectionControls> m_connection;
    bool m_rebuildPending = false;

    bool m_shown = false;
    QString m_currentKey;
    bool m_isAuto = true;
    QString m_label;
    QUrl m_flagUrl;
    QColor m_gradient[3];
    QVariantList m_menuItems;
    int m_currentIndex = -1;
};
