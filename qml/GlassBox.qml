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
    Rectangle {
        id: inner
        anchors.fill: parent
        radius: box.radius
        border.color: GlassFrame.borderColor
        border.width: GlassFrame.borderWidth
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0.0; color: GlassFrame.fillTop }
            GradientStop { position: 1.0; color: GlassFrame.fillBottom }
        }
    }
}
