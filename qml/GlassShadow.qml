import QtQuick

// A soft shadow under a rounded shape, built from a few translucent layers so
// that it draws the same with every scene-graph backend.
Item {
    id: shadow
    property real radius: GlassFrame.cornerRadius

    component Layer: Rectangle {
        required property int step
        required property Item shape
        required property real shapeRadius
        readonly property real grow: (step + 1) * GlassFrame.shadowSpread / 4
        x: -grow / 2
        y: GlassFrame.shadowOffsetY - grow / 2
        width: shape.width + grow
        height: shape.height + grow
        radius: shapeRadius + grow / 2
        color: GlassFrame.shadowColor
        opacity: 0.22 - step * 0.045
    }

    Layer { step: 0; shape: shadow; shapeRadius: shadow.radius }
    Layer { step: 1; shape: shadow; shapeRadius: shadow.radius }
    Layer { step: 2; shape: shadow; shapeRadius: shadow.radius }
    Layer { step: 3; shape: shadow; shapeRadius: shadow.radius }
}
