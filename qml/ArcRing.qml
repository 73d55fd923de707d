import QtQuick

// One ring of the power button: two open arcs on the inscribed circle, one
// from three o'clock and one from nearly nine o'clock, each 1.2 rad long.
// Turning the ring is a rotation of its arcs, never a redraw of them. Ring
// `index` (0, 1, 2) grows by 12 px and fades by 0.09 per step, turns during
// its own part of the cycle and turns the other way when odd.
Item {
    id: ring
    objectName: "arcRing"
    property int index: 0
    property real cycle: 0
    property color accent: "white"
    property color color: Qt.rgba(accent.r, accent.g, accent.b, 0.28 - 0.09 * index)
    property real strokeWidth: 1.35

    width: 154 + 12 * index
    height: width
    // How far through its own part of the cycle this ring is, 0 to 1.
    readonly property real part: Math.min(1, Math.max(0, (cycle - 0.12 * index) / 0.76))
    readonly property bool turning: part > 0 && part < 1
    readonly property real turn: (index % 2 === 1 ? -360 : 360) * easeInOutCubic(part)

    function easeInOutCubic(x) {
        return x < 0.5 ? 4 * x * x * x : 1 - Math.pow(-2 * x + 2, 3) / 2
    }

    readonly property real sweepDegrees: 1.2 * 180 / Math.PI
    readonly property real radius: width / 2 - strokeWidth / 2

    RingArc {
        centerX: ring.width / 2; centerY: ring.height / 2
        radius: ring.radius
        startAngle: 0
        sweepAngle: ring.sweepDegrees
        strokeWidth: ring.strokeWidth
        strokeColor: ring.color
        turn: ring.turn
        turning: ring.turning
    }
    RingArc {
        centerX: ring.width / 2; centerY: ring.height / 2
        radius: ring.radius
        startAngle: 3.14 * 180 / Math.PI
        sweepAngle: ring.sweepDegrees
        strokeWidth: ring.strokeWidth
        strokeColor: ring.color
        turn: ring.turn
        turning: ring.turning
    }
}
