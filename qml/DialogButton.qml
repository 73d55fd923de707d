import QtQuick
import QtQuick.Controls.Basic
import Tovra

// A button of the dialogs and account screens. kind: "text" (grey, no frame),
// "accentText" (bold text in the theme's accent, a soft light when hovered),
// "outlined", "danger" (red text), "accent" (the orange gradient of the
// subscription card).
// iconSource is drawn in its own colours.
Button {
    id: button
    property string kind: "text"
    property url iconSource

    focusPolicy: Qt.StrongFocus
    implicitHeight: 44
    leftPadding: 16
    rightPadding: 16
    spacing: 8
    font.family: Theme.fontFamily
    font.pixelSize: 15
    font.bold: kind === "accent" || kind === "danger" || kind === "accentText"
    icon.source: iconSource
    icon.color: "transparent"
    icon.width: 18
    icon.height: 18
    palette.buttonText: kind === "danger" ? "#FF5A52" : kind === "text" ? Qt.rgba(1, 1, 1, 0.65) : kind === "accentText" ? Theme.accent : "#FFFFFF"
    Accessible.role: Accessible.Button
    Accessible.name: text
    // Qt Quick Controls 6.4 give a button no accessible Press of its own.
    Accessible.onPressAction: button.clicked()
    // Enter and Return press a focused button, as Space does.
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    background: Item {
        implicitWidth: 64
        opacity: button.down ? 0.8 : 1
        Rectangle {
            anchors.fill: parent
            radius: 12
            visible: button.kind === "accentText" && button.hovered
            color: Qt.rgba(1, 1, 1, 0.08)
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            visible: button.kind === "outlined"
            color: Qt.rgba(1, 1, 1, 0.04)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.35)
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            visible: button.kind === "accent"
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: "#FF9800" }
                GradientStop { position: 1.0; color: "#FF5722" }
            }
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: 15
            color: "transparent"
            border.color: Qt.rgba(1, 1, 1, 0.7)
            border.width: 2
            visible: button.visualFocus
        }
    }
}
