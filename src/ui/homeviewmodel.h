#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

class AppState;
class ConnectionControls;

// The home screen's view of the connection and the shared state: which
// status word to show, whether the power button may be used, what a toggle
// or the Enter key does, and whether the region selector has a place.
class HomeViewModel : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Home)
    QML_SINGLETON
    Q_PROPERTY(bool isInitializing READ isInitializing NOTIFY isInitializingChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY stateChanged)
    Q_PROPERTY(bool canToggle READ canToggle NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(QString trafficText READ trafficText NOTIFY trafficTextChanged)
    Q_PROPERTY(bool showRegionSelector READ showRegionSelector NOTIFY configChanged)
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY reducedMotionChanged)
    Q_PROPERTY(bool appActive READ appActive WRITE setAppActive NOTIFY appActiveChanged)

public:
    explicit HomeViewModel(AppState *state, ConnectionControls *connection = nullptr, QObject *parent = nullptr);

    static HomeViewModel *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    static void registerInstance(HomeViewModel *instance);

    // The connection may arrive after the views are loaded; null means none yet.
    void setConnection(ConnectionControls *connection);

    bool isInitializing() const;
    bool isBusy() const;
    bool isAutoReconnecting() const;
    bool isConnected() const;
    bool canToggle() const;
    QString statusText() const;
    QString trafficText() const;
    bool showRegionSelector() const;
    bool reducedMotion() const { return m_reducedMotion; }
    void setReducedMotion(bool on);
    // Reads the system's reduced-motion setting again and follows it when it
    // changed since the last reading (a value set by hand stands until then).
    void followSystemReducedMotion();
    // The application is in the foreground; true until a state is reported.
    bool appActive() const { return m_appActive; }
    void setAppActive(bool active);

    // A completed press: true connects, false disconnects.
    Q_INVOKABLE void toggle(bool wantConnected);
    // The main Enter key went down: connects or disconnects when the button
    // may be used and nothing runs. Returns whether the key was used.
    Q_INVOKABLE bool handleEnterKey();
    // A key-down event as the focus holder sees it; only the main Enter key
    // (not the keypad's, not a repeat) reaches handleEnterKey.
    Q_INVOKABLE bool handleKey(int key, int modifiers, bool isAutoRepeat);

    Q_INVOKABLE double calculateTipsMaxHeight(double availableHeight) const;
    Q_INVOKABLE bool shouldAnimateRings(bool canToggle, bool isConnected, bool appActive, bool covered,
                                        bool reducedMotion) const;
    Q_INVOKABLE bool ringsVisible(bool canToggle, bool isConnected) const;

Q_SIGNALS:
    void isInitializingChanged();
    void isBusyChanged();
    void stateChanged();
    void trafficTextChanged();
    void configChanged();
    void reducedMotionChanged();
    void appActiveChanged();

private:
    AppState *m_state;
    QPointer<ConnectionControls> m_connection;
    bool m_reducedMotion;
    // The system's setting as last read.
    bool m_systemReducedMotion;
    bool m_appActive = true;
};
