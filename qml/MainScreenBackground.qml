import QtQuick
import Tovra

// The page behind every screen: a gradient in the colours of the current
// tunnel stage, fading to new colours when the stage changes.
Rectangle {
    id: background
    objectName: "mainScreenBackground"
    default property alias content: holder.data

    readonly property var targetColors: Shell.backgroundColors
    readonly property var targetStops: Shell.backgroundStops
    // Three stops are always drawn; a two-colour gradient repeats its first.
    readonly property var normalisedColors: targetColors.length === 3 ? targetColors : [targetColors[0], targetColors[0], targetColors[1]]
    readonly property var normalisedStops: targetStops.length === 3 ? targetStops : [0.0, 0.0, 1.0]

    property color color0: normalisedColors[0]
    property color color1: normalisedColors[1]
    property color color2: normalisedColors[2]
    property real stop0: normalisedStops[0]
    property real stop1: normalisedStops[1]

    Behavior on color0 { ColorAnimation { duration: Durations.backgroundFade; easing.type: Easing.InOutQuad } }
    Behavior on color1 { ColorAnimation { duration: Durations.backgroundFade; easing.type: Easing.InOutQuad } }
    Behavior on color2 { ColorAnimation { duration: Durations.backgroundFade; easing.type: Easing.InOutQuad } }
    Behavior on stop0 { NumberAnimation { duration: Durations.backgroundFade; easing.type: Easing.InOutQuad } }
    Behavior on stop1 { NumberAnimation { duration: Durations.backgroundFade; easing.type: Easing.InOutQuad } }

    gradient: Gradient {
        orientation: Gradient.Vertical
        GradientStop { position: background.stop0; color: background.color0 }
        GradientStop { position: background.stop1; color: background.color1 }
        GradientStop { position: 1.0; color: background.color2 }
    }

    Item {
        id: holder
        anchors.fill: parent
    }
}
