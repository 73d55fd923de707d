#pragma once

// Qt 6.4 tells assistive technology no disabled state for Quick items: a
// control that cannot be pressed still reads as enabled and sensitive. A
// Quick item that declares a bool property `accessibleDisabled` is told
// through an interface of our own instead: the role, name, description and
// Press of its Accessible attached properties, its focus and visibility, and
// disabled while that property is true (with a state-change event when it
// changes). For leaf controls: the interface reports no children.
// Installing it more than once does nothing more.
void installAccessibleDisabledState();
