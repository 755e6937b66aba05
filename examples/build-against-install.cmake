# cmake -P script: installs the project into a fresh prefix, checks that it
# hands hosts no engine-internal header, and builds the host against that
# prefix alone, found the way METHOD names: "cmake-package" (find_package) or
# "pkg-config" (the README's lines, as written there). BUILD_DIR, WORK_DIR,
# LIBDIR, SOURCE, README, PACKAGE_HOST (the host project for find_package),
# CXX and SONAME (the file name the host must load) come from the test.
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

get_filename_component(host_name ${SOURCE} NAME_WE)
if(METHOD STREQUAL "cmake-package")
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${PACKAGE_HOST} -B ${host_build}
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DHOST_SOURCE=${SOURCE}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${host_build} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
elseif(METHOD STREQUAL "pkg-config")
    # The README's two lines, with its example prefix replaced by this one.
    file(STRINGS ${README} lines REGEX "^(export PKG_CONFIG_PATH=|c\\+\\+ -std=c\\+\\+20 ${host_name}\\.cpp )")
    list(LENGTH lines count)
    if(NOT count EQUAL 2)
        message(FATAL_ERROR "README.md lacks the pkg-config lines: ${lines}")
    endif()
    list(JOIN lines "\n" script)
    string(REPLACE "/opt/boxloom/${LIBDIR}" "${prefix}/${LIBDIR}" script "${script}")
    string(REGEX REPLACE "^c\\+\\+ " "${CXX} " script "${script}")
    string(REPLACE "\nc++ " "\n${CXX} " script "${script}")
    file(MAKE_DIRECTORY ${host_build})
    configure_file(${SOURCE} ${host_build}/${host_name}.cpp COPYONLY)
    execute_process(COMMAND bash -euo pipefail -c "${script}"
        WORKING_DIRECTORY ${host_build} COMMAND_ERROR_IS_FATAL ANY)
else()
    message(FATAL_ERROR "unknown METHOD ${METHOD}")
endif()

set(program ${host_build}/${host_name})
execute_process(COMMAND readelf -d ${program} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
if(NOT dynamic MATCHES "Shared library: \\[${SONAME}\\]")
    message(FATAL_ERROR "the host does not load ${SONAME}:\n${dynamic}")
endif()
# Run as a user would: the library is found without LD_LIBRARY_PATH.
unset(ENV{LD_LIBRARY_PATH})
execute_process(COMMAND ${program} ${host_build}/out OUTPUT_VARIABLE output COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "${output}")
if(NOT output MATCHES "track file [^\n]*\\.cmfa")
    message(FATAL_ERROR "unexpected output: ${output}")
endif()
