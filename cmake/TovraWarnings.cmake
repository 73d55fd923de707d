# Shared compile options for every target of the project.
add_library(tovra_options INTERFACE)
target_compile_options(tovra_options INTERFACE -Wall -Wextra -Wpedantic -Wno-gnu-zero-variadic-macro-arguments)
if(TOVRA_WERROR)
    target_compile_options(tovra_options INTERFACE -Werror)
endif()
if(TOVRA_SANITIZE)
    target_compile_options(tovra_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(tovra_options INTERFACE -fsanitize=address,undefined)
endif()
if(TOVRA_FUZZ)
    # Everything is instrumented for libFuzzer's coverage; the fuzz targets
    # add the fuzzer's own main when they link.
    target_compile_options(tovra_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
    target_link_options(tovra_options INTERFACE -fsanitize=address,undefined)
endif()
target_compile_definitions(tovra_options INTERFACE QT_NO_KEYWORDS)
