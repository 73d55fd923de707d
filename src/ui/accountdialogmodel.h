#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

class ProfileViewModel;

// The state of one account dialog between its opening and its closing. A new
// opening starts a new session; answers that arrive for an older session no
// longer change what the dialog shows.
class AccountDialogModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Reached through Profile")
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)

public:
    explicit AccountDialogModel(ProfileViewModel *profile);

    bool isOpen() const { return m_isOpen; }
    // The view closed the dialog (a button, Escape or a click outside).
    Q_INVOKABLE void dismissed();

Q_SIGNALS:
    void isOpenChanged();
    // The view shows or closes the dialog.
    void opened();
    void closeRequested();

protected:
    // Starts a new session and asks the view to show the dialog.
    void begin();
    void requestClose();
    int session() const { return m_session; }
    bool isCurrent(int session) const { return m_isOpen && m_session == session; }

    ProfileViewModel *m_profile;

private:
    void setOpen(bool open);

    bool m_isOpen = false;
    int m_session = 0;
};

// After a successful join: the notice, then the reload that shows the new
// subscription on the profile.
QCoro::Task<> finishJoin(ProfileViewModel *profile);
