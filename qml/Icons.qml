pragma Singleton
import QtQuick

// Paths of the small line icons, on a 24 x 24 grid.
QtObject {
    // Two four-pointed stars (filled).
    readonly property string sparkle: "M10 2L11.9 8.1L18 10L11.9 11.9L10 18L8.1 11.9L2 10L8.1 8.1Z"
                                      + "M18 13.5L18.9 16.6L22 17.5L18.9 18.4L18 21.5L17.1 18.4L14 17.5L17.1 16.6Z"
    readonly property string globe: "M12 3A9 9 0 1 0 12 21A9 9 0 1 0 12 3Z M3 12H21"
                                    + "M12 3C8.5 6.5 8.5 17.5 12 21M12 3C15.5 6.5 15.5 17.5 12 21"
    readonly property string unfold: "M8 9.5L12 5.5L16 9.5M8 14.5L12 18.5L16 14.5"
    readonly property string check: "M5 12.5L10 17.5L19 7"
}
