pragma Singleton
import QtQuick

// The glass look shared by every card and frame: one soft dark shadow below,
// a thin faint white border, and a faint white diagonal fill.
QtObject {
    readonly property color shadowColor: Qt.rgba(0, 0, 0, 0.35)
    readonly property int shadowOffsetY: 8
    readonly property int shadowSpread: 12
    readonly property color borderColor: Qt.rgba(1, 1, 1, 0.14)
    readonly property real borderWidth: 1
    readonly property color fillTop: Qt.rgba(1, 1, 1, 0.12)
    readonly property color fillBottom: Qt.rgba(1, 1, 1, 0.04)
    // Each of the two crossed layers of the diagonal fill carries half.
    readonly property color halfFillStart: Qt.rgba(1, 1, 1, fillTop.a / 2)
    readonly property color halfFillEnd: Qt.rgba(1, 1, 1, fillBottom.a / 2)
    readonly property real cornerRadius: 20
}
