import QtQuick

// A soft shadow under a rounded shape, built from a few translucent layers so
// that it draws the same with every scene-graph backend.
Item {
    id: shadow
    property real radius: GlassFrame.cornerRadius

    Repeater {
        model: 4
        Rectangle {
            required property int index
            readonly property real grow: (index + 1) * GlassFrame.shadowSpread / 4
            x: -grow / 2
            y: GlassFrame.shadowOffsetY - grow / 2
            width: shadow.width + grow
            height: shadow.height + grow
            radius: shadow.radius + grow / 2
            color: GlassFrame.shadowColor
            opacity: 0.22 - index * 0.045
        }
    }
}
