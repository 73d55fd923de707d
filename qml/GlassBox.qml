import QtQuick

// The card look of the screens: glass fill, standard border, rounded corners
// and the standard shadow. Put content inside.
Item {
    id: box
    property real radius: GlassFrame.cornerRadius
    property bool showShadow: true
    default property alias content: inner.data

    GlassShadow {
        anchors.fill: parent
        radius: box.radius
        visible: box.showShadow
    }
    // The fill runs diagonally, from the top-left corner to the bottom-right
    // one. A rectangle's gradient is vertical or horizontal only, so the fill
    // is one of each with half the white: the faint whites add up to a fill
    // that changes along x / width + y / height, and the edges stay smooth.
    Rectangle {
        anchors.fill: parent
        radius: box.radius
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0.0; color: GlassFrame.halfFillStart }
            GradientStop { position: 1.0; color: GlassFrame.halfFillEnd }
        }
    }
    Rectangle {
        id: inner
        anchors.fill: parent
        radius: box.radius
        border.color: GlassFrame.borderColor
        border.width: GlassFrame.borderWidth
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: GlassFrame.halfFillStart }
            GradientStop { position: 1.0; color: GlassFrame.halfFillEnd }
        }
    }
}
