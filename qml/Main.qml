import QtQuick
import QtQuick.Controls.Basic
import Tovra

// The root window of Tovra: dark theme only.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Tovra"
    width: 420
    height: 760
    minimumWidth: Shell.minimumWindowWidth
    minimumHeight: Shell.minimumWindowHeight
    color: Theme.surface
    palette.window: Theme.surface
    palette.windowText: Theme.text
    palette.text: Theme.text
    palette.buttonText: Theme.text
    palette.base: "#1E1E22"
    palette.button: "#2A2A2E"
    palette.highlight: Theme.primary

    AppShell {
        id: appShell
        anchors.fill: parent
    }
}
