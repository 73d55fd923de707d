#pragma once

// The country table generated at build time (tovra-countrygen): every
// ISO 3166-1 country that has a flag picture, sorted by code.
namespace CountryData {

struct Row {
    char code[3];            // two upper-case letters
    const char *name;        // English, UTF-8
    const char *russianName; // UTF-8
};

extern const Row rows[];
extern const int rowCount;

} // namespace CountryData
