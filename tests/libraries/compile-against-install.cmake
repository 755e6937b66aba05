# cmake -P script: installs the project into a fresh prefix and compiles,
# against that prefix alone, one translation unit per WHAT:
#   headers  every installed header, included first and alone, so a header
#            that leans on what another included before it fails here;
#   readme   every C++ block of the README as it is shown there. A block is a
#            whole translation unit: it includes what it uses and wraps its
#            statements in a function whose parameters name what it takes.
# BUILD_DIR, WORK_DIR, README, CXX and JOBS come from the test.
set(prefix ${WORK_DIR}/prefix)
set(units ${WORK_DIR}/units)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

if(WHAT STREQUAL "headers")
    file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*.h)
    list(LENGTH headers count)
    if(count EQUAL 0)
        message(FATAL_ERROR "no header installed under ${prefix}/include")
    endif()
    foreach(header IN LISTS headers)
        string(MAKE_C_IDENTIFIER ${header} name)
        file(WRITE ${units}/${name}.cpp "#include <${header}>\n")
    endforeach()
elseif(WHAT STREQUAL "readme")
    file(STRINGS ${README} lines)
    set(count 0)
    set(inside OFF)
    foreach(line IN LISTS lines)
        # Blocks inside a list item are indented as the item is.
        if(line MATCHES "^ *```cpp$")
            set(inside ON)
            math(EXPR count "${count} + 1")
            file(WRITE ${units}/readme_block_${count}.cpp "")
        elseif(inside AND line MATCHES "^ *```$")
            set(inside OFF)
        elseif(inside)
            file(APPEND ${units}/readme_block_${count}.cpp "${line}\n")
        endif()
    endforeach()
    if(count EQUAL 0)
        message(FATAL_ERROR "README.md shows no C++ block")
    endif()
else()
    message(FATAL_ERROR "unknown WHAT ${WHAT}")
endif()
message(STATUS "${count} units")

# Parsing is all a unit needs, JOBS at a time.
file(GLOB sources ${units}/*.cpp)
list(JOIN sources "\n" source_list)
file(WRITE ${WORK_DIR}/sources.txt "${source_list}\n")
execute_process(COMMAND xargs -P ${JOBS} -n 1 ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror
        -I${prefix}/include
    INPUT_FILE ${WORK_DIR}/sources.txt RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "some units do not compile against the installed headers alone (above)")
endif()
