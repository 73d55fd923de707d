#pragma once

#include <QString>

// Whether the client starts when the user logs in. The answer lives in the
// system, never in the preferences: an XDG autostart entry in the user's
// configuration folder on Linux, the current user's Run key on Windows. So a
// change made in the desktop's own settings shows here too. The started
// client hides its window when "Hide at start" is on, as any start does.
class LoginStart
{
public:
    // `program`: what the entry starts (default: this executable).
    // `location`: the autostart folder or the Run key (default: the user's own).
    explicit LoginStart(QString program = {}, QString location = {});

    bool isEnabled() const;
    // Adds or removes the entry. False when the system did not take the
    // change; error() then says why.
    bool setEnabled(bool on);
    QString error() const { return m_error; }
    QString location() const { return m_location; }

private:
    QString m_program;
    QString m_location;
    QString m_error;
};
