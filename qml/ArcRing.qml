import QtQuick
import QtQuick.Shapes

// One ring of the power button: two open arcs on the inscribed circle, one
// from three o'clock and one from nearly nine o'clock, each 1.2 rad long.
// The ring is drawn once; turning it is a rotation of the whole item. Ring
// `index` (0, 1, 2) grows by 12 px and fades by 0.09 per step, turns during
// its own part of the cycle and turns the other way when odd.
Shape {
    id: ring
    property int index: 0
    property real cycle: 0
    property color accent: "white"
    property color color: Qt.rgba(accent.r, accent.g, accent.b, 0.28 - 0.09 * index)
    property real strokeWidth: 1.35

    width: 154 + 12 * index
    height: width
    rotation: (index % 2 === 1 ? -360 : 360) * progress(0.12 * index, 0.76 + 0.12 * index)

    function easeInOutCubic(x) {
        return x < 0.5 ? 4 * x * x * x : 1 - Math.pow(-2 * x + 2, 3) / 2
    }
    // The cycle mapped through this ring's active interval, eased.
    function progress(start, end) {
        return easeInOutCubic(Math.min(1, Math.max(0, (cycle - start) / (end - start))))
    }

    readonly property real sweepDegrees: 1.2 * 180 / Math.PI
    readonly property real radius: width / 2 - strokeWidth / 2

    antialiasing: true

    ShapePath {
        strokeColor: ring.color
        strokeWidth: ring.strokeWidth
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        PathAngleArc {
            centerX: ring.width / 2; centerY: ring.height / 2
            radiusX: ring.radius; radiusY: ring.radius
            startAngle: 0
            sweepAngle: ring.sweepDegrees
        }
    }
    ShapePath {
        strokeColor: ring.color
        strokeWidth: ring.strokeWidth
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        PathAngleArc {
            centerX: ring.width / 2; centerY: ring.height / 2
            radiusX: ring.radius; radiusY: ring.radius
            startAngle: 3.14 * 180 / Math.PI
            sweepAngle: ring.sweepDegrees
        }
    }
}
