pragma Singleton
import QtQuick

// Colours and type of the product.
QtObject {
    readonly property color brandAmber: "#FFB547"
    readonly property color accent: "#88D8B0"
    readonly property color surface: "#121214"
    readonly property color text: "#FFFFFF"
    readonly property color dimText: Qt.rgba(1, 1, 1, 0.7)
    readonly property color primary: "#9E9E9E"
    readonly property string fontFamily: "Lato"
    readonly property int headerFontSize: 30
    // The room a screen leaves at its bottom for the navigation bar that
    // lies over it: the bar's 64 px, 16 px from the edge, and a 12 px gap.
    readonly property int navBarClearance: 16 + 64 + 12
}
