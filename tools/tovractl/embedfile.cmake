# Writes a C++ source that holds the bytes of a file:
#   cmake -DINPUT=file -DOUTPUT=source.cpp -DNAME=identifier -P embedfile.cmake
# The source defines `extern const std::string_view NAME` over the bytes.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
# Every byte as an escape, eight to a line of adjacent literals.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f]))" "\\1\n" lines "${escaped}")
string(REPLACE "\n" "\"\n    \"" lines "${lines}")
file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT} by embedfile.cmake.\n"
    "#include <string_view>\n\n"
    "namespace {\n"
    "const char kBytes[] =\n    \"${lines}\";\n"
    "}\n\n"
    "extern const std::string_view ${NAME}(kBytes, ${size});\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
