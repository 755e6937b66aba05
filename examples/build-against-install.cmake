# cmake -P script: installs the project into a fresh prefix, checks that it
# hands hosts no engine-internal header and that every installed library
# finds its neighbours beside it, and builds against that prefix alone the
# host SOURCE (of libboxloom.so) and, for every other installed library N,
# LIBRARY_HOSTS/N_host.cpp, each found the way METHOD names: "cmake-package"
# (find_package, target boxloom::N) or "pkg-config" (the README's lines, as
# written there, with N's package for N's host). Then runs every host without
# LD_LIBRARY_PATH. BUILD_DIR, WORK_DIR, LIBDIR, SOURCE, LIBRARY_HOSTS,
# README, PACKAGE_HOST (the host project for find_package), CXX, JOBS and
# SONAME (the file name the host of SOURCE must load) come from the test.
set(prefix ${WORK_DIR}/prefix)
set(host_build ${WORK_DIR}/host)
file(REMOVE_RECURSE ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# The engine's internals stay in the source tree: no detail/ folder, and no
# installed header that reaches for one.
file(GLOB_RECURSE headers LIST_DIRECTORIES true RELATIVE ${prefix}/include ${prefix}/include/*)
foreach(header IN LISTS headers)
    if(header MATCHES "(^|/)detail(/|$)")
        message(FATAL_ERROR "installed internal header: ${header}")
    endif()
    if(NOT IS_DIRECTORY ${prefix}/include/${header})
        file(STRINGS ${prefix}/include/${header} internal REGEX "#include [<\"].*detail/")
        if(internal)
            message(FATAL_ERROR "${header} includes an internal header: ${internal}")
        endif()
    endif()
endforeach()

# A host that protects tracks includes the crypto header and gets no box
# library header with it.
set(crypto_host ${WORK_DIR}/crypto-host.cpp)
file(WRITE ${crypto_host} "#include <cmaf/muxer/crypto.h>\n")
execute_process(COMMAND ${CXX} -std=c++20 -M -I${prefix}/include ${crypto_host}
    OUTPUT_VARIABLE crypto_includes COMMAND_ERROR_IS_FATAL ANY)
if(crypto_includes MATCHES "cmaf/box/")
    message(FATAL_ERROR "cmaf/muxer/crypto.h pulls in the box library:\n${crypto_includes}")
endif()

# The README shows the host in full.
file(READ ${SOURCE} source_text)
file(READ ${README} readme)
string(FIND "${readme}" "${source_text}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "README.md does not show ${SOURCE} as it is")
endif()

# Every installed library carries RUNPATH $ORIGIN and has a host. A host
# calls only its own library, so where the linker keeps only the libraries
# a program calls (--as-needed), that library's RUNPATH alone must find the
# rest (libgpureel.so finds libqvaccel.so); the check of each RUNPATH catches
# the fault where the linker keeps every -l.
get_filename_component(host_name ${SOURCE} NAME_WE)
set(library_hosts)
file(GLOB libraries LIST_DIRECTORIES false ${prefix}/${LIBDIR}/lib*.so*)
foreach(library IN LISTS libraries)
    if(IS_SYMLINK ${library})
        continue()
    endif()
    execute_process(COMMAND readelf -d ${library} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    if(NOT dynamic MATCHES "Library runpath: \\[\\$ORIGIN\\]")
        message(FATAL_ERROR "${library} does not carry RUNPATH $ORIGIN, so a host started without "
            "LD_LIBRARY_PATH misses what it needs beside it: install it with boxloom_install_library")
    endif()
    get_filename_component(name ${library} NAME)
    string(REGEX REPLACE "^lib([^.]+)\\.so.*" "\\1" name "${name}")
    if(name STREQUAL "boxloom")
        continue()
    endif()
    if(NOT EXISTS ${LIBRARY_HOSTS}/${name}_host.cpp)
        message(FATAL_ERROR "${library} has no host: add ${LIBRARY_HOSTS}/${name}_host.cpp, which uses "
            "the library alone and exits 0 when its calls succeed")
    endif()
    list(APPEND library_hosts ${name})
endforeach()

if(METHOD STREQUAL "cmake-package")
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${PACKAGE_HOST} -B ${host_build}
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DHOST_SOURCE=${SOURCE}
            -DLIBRARY_HOSTS=${LIBRARY_HOSTS} "-DLIBRARIES=${library_hosts}"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${host_build} -j ${JOBS} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
elseif(METHOD STREQUAL "pkg-config")
    # The README's two lines, with its example prefix replaced by this one;
    # every other host is compiled by the same line with its own name and
    # package.
    file(STRINGS ${README} lines REGEX "^(export PKG_CONFIG_PATH=|c\\+\\+ -std=c\\+\\+20 ${host_name}\\.cpp )")
    list(LENGTH lines count)
    if(NOT count EQUAL 2)
        message(FATAL_ERROR "README.md lacks the pkg-config lines: ${lines}")
    endif()
    list(GET lines 0 export_line)
    list(GET lines 1 compile_line)
    string(REPLACE "/opt/boxloom/${LIBDIR}" "${prefix}/${LIBDIR}" export_line "${export_line}")
    string(REGEX REPLACE "^c\\+\\+ " "${CXX} " compile_line "${compile_line}")
    set(compile_lines "${compile_line}\n")
    foreach(library IN LISTS library_hosts)
        string(REPLACE "${host_name}" "${library}_host" line "${compile_line}")
        string(REPLACE " boxloom)" " ${library})" line "${line}")
        if(NOT line MATCHES " ${library}\\)")
            message(FATAL_ERROR "README.md's compile line names no package to replace: ${compile_line}")
        endif()
        string(APPEND compile_lines "${line}\n")
    endforeach()
    file(MAKE_DIRECTORY ${host_build})
    configure_file(${SOURCE} ${host_build}/${host_name}.cpp COPYONLY)
    file(COPY ${LIBRARY_HOSTS}/ DESTINATION ${host_build})
    file(WRITE ${host_build}/compile.txt "${compile_lines}")
    execute_process(COMMAND bash -euo pipefail -c
            "${export_line}\nxargs -d '\\n' -P ${JOBS} -n 1 bash -euo pipefail -c < compile.txt"
        WORKING_DIRECTORY ${host_build} COMMAND_ERROR_IS_FATAL ANY)
else()
    message(FATAL_ERROR "unknown METHOD ${METHOD}")
endif()

set(program ${host_build}/${host_name})
execute_process(COMMAND readelf -d ${program} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
if(NOT dynamic MATCHES "Shared library: \\[${SONAME}\\]")
    message(FATAL_ERROR "the host does not load ${SONAME}:\n${dynamic}")
endif()

# Run as a user would: the libraries are found without LD_LIBRARY_PATH.
unset(ENV{LD_LIBRARY_PATH})
function(run_host host)
    execute_process(COMMAND ${host_build}/${host} ${host_build}/${host}-out
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
    if(NOT result STREQUAL "0")
        message(FATAL_ERROR "${host}, built against the install, failed to run without LD_LIBRARY_PATH "
            "(${result}):\n${output}${error}")
    endif()
    message(STATUS "${output}")
    set(output "${output}" PARENT_SCOPE)
endfunction()
run_host(${host_name})
if(NOT output MATCHES "track file [^\n]*\\.cmfa")
    message(FATAL_ERROR "unexpected output of ${host_name}: ${output}")
endif()
foreach(library IN LISTS library_hosts)
    run_host(${library}_host)
endforeach()
