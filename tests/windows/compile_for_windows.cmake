# Type-checks Windows-only sources with MinGW-w64 against this machine's Qt
# headers, so a mistake in them shows here rather than on a user's machine.
# Nothing is linked or run: there is no Qt for Windows here.
#
#   cmake -P tests/windows/compile_for_windows.cmake              (all of them)
#   cmake -DFILES=src/core/platform_windows.cpp -P tests/windows/compile_for_windows.cmake
#
# Windows-only sources are src/**/*_windows.cpp and src/**/windows/*.cpp. The
# build never compiles them on Linux, so each one takes the flags (include
# paths, defines, warnings, standard) the build gives its counterpart in the
# same folder: foo_windows.cpp those of foo_<other>.cpp, else foo.cpp, else
# any file there (a folder belongs to one target). Q_OS_WIN and the Windows
# SDK headers come from the compiler.
#
# Inputs (all optional): SOURCE_DIR (the checkout), COMPILE_COMMANDS (the
# default preset's compile_commands.json), FILES (';'-separated), MINGW_CXX.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
    get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
endif()
if(NOT COMPILE_COMMANDS)
    set(COMPILE_COMMANDS "${SOURCE_DIR}/build/default/compile_commands.json")
endif()

find_program(MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix)
if(NOT MINGW_CXX)
    message("SKIP: x86_64-w64-mingw32-g++-posix not found (Debian package g++-mingw-w64-x86-64-posix)")
    return()
endif()
if(NOT EXISTS "${COMPILE_COMMANDS}")
    message(FATAL_ERROR "${COMPILE_COMMANDS} not found: configure the default preset first")
endif()

if(NOT FILES)
    file(GLOB_RECURSE all_sources "${SOURCE_DIR}/src/*.cpp")
    set(FILES "")
    foreach(source IN LISTS all_sources)
        if(source MATCHES "(_windows|/windows/[^/]+)\\.cpp$")
            list(APPEND FILES "${source}")
        endif()
    endforeach()
endif()

# file -> command of every translation unit of the build, by folder.
file(READ "${COMPILE_COMMANDS}" database)
string(JSON unit_count LENGTH "${database}")
math(EXPR last_unit "${unit_count} - 1")
foreach(i RANGE ${last_unit})
    string(JSON unit GET "${database}" ${i})
    string(JSON unit_file GET "${unit}" file)
    string(JSON unit_dir GET "${unit}" directory)
    string(JSON unit_command ERROR_VARIABLE no_command GET "${unit}" command)
    if(no_command)
        # The "arguments" form: join it back into one command line.
        string(JSON argument_count LENGTH "${unit}" arguments)
        math(EXPR last_argument "${argument_count} - 1")
        set(unit_command "")
        foreach(a RANGE ${last_argument})
            string(JSON argument GET "${unit}" arguments ${a})
            string(APPEND unit_command " \"${argument}\"")
        endforeach()
    endif()
    get_filename_component(unit_file "${unit_file}" ABSOLUTE BASE_DIR "${unit_dir}")
    get_filename_component(folder "${unit_file}" DIRECTORY)
    string(MD5 key "${folder}")
    list(APPEND units_${key} "${unit_file}")
    set("command_${unit_file}" "${unit_command}")
    set("directory_${unit_file}" "${unit_dir}")
endforeach()

# The build's translation unit whose flags `source` gets, or "".
function(counterpart_of source out)
    get_filename_component(folder "${source}" DIRECTORY)
    get_filename_component(name "${source}" NAME)
    string(REGEX REPLACE "_windows\\.cpp$" "" stem "${name}")
    string(MD5 key "${folder}")
    if(NOT units_${key} AND folder MATCHES "/windows$")
        get_filename_component(folder "${folder}" DIRECTORY)
        string(MD5 key "${folder}")
    endif()
    set(units ${units_${key}})
    list(SORT units)
    set(chosen "")
    foreach(unit IN LISTS units)
        get_filename_component(unit_name "${unit}" NAME)
        if(unit_name MATCHES "^${stem}_[^/]+\\.cpp$")
            set(chosen "${unit}")
            break()
        elseif(unit_name STREQUAL "${stem}.cpp")
            set(chosen "${unit}")
        endif()
    endforeach()
    if(NOT chosen AND units)
        list(GET units 0 chosen)
    endif()
    set(${out} "${chosen}" PARENT_SCOPE)
endfunction()

set(failed "")
foreach(source IN LISTS FILES)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${SOURCE_DIR}")
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
    counterpart_of("${source}" unit)
    if(NOT unit)
        message("${shown}: no file of its folder is in the build, so its flags are unknown")
        list(APPEND failed "${shown}")
        continue()
    endif()

    # The counterpart's command without its compiler, output and input.
    separate_arguments(arguments UNIX_COMMAND "${command_${unit}}")
    list(POP_FRONT arguments)
    set(flags "")
    set(skip_next FALSE)
    foreach(argument IN LISTS arguments)
        if(skip_next)
            set(skip_next FALSE)
        elseif(argument MATCHES "^-(o|MF|MT|MQ|include)$")
            # (-include: the precompiled header, made by and for the host compiler)
            set(skip_next TRUE)
        elseif(argument STREQUAL "-Winvalid-pch")
        elseif(argument MATCHES "^-(c|MD|MMD)$" OR argument STREQUAL unit)
        else()
            list(APPEND flags "${argument}")
        endif()
    endforeach()

    execute_process(
        COMMAND "${MINGW_CXX}" ${flags} -fsyntax-only "${source}"
        WORKING_DIRECTORY "${directory_${unit}}"
        RESULT_VARIABLE status
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(status EQUAL 0)
        message("${shown}: compiles for Windows")
    else()
        file(RELATIVE_PATH unit_shown "${SOURCE_DIR}" "${unit}")
        message("${shown}: does not compile for Windows (flags of ${unit_shown}):\n${output}")
        list(APPEND failed "${shown}")
    endif()
endforeach()

if(failed)
    list(JOIN failed ", " failed)
    message(FATAL_ERROR "Windows-only sources that do not compile: ${failed}")
endif()
