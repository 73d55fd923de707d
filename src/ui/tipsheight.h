#pragma once

// The most height the tips card may take in the home screen's area of height
// `availableHeight` (the area under the header), never below 0.
double calculateTipsMaxHeight(double availableHeight);
