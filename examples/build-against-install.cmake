# cmake -P script: installs the project into a fresh prefix and builds the
# host against that prefix alone, found the way METHOD names: "cmake-package"
# (find_package) or "pkg-config". BUILD_DIR, WORK_DIR, LIBDIR, SOURCE,
# PACKAGE_HOST (the host project for find_package), CXX, SONAME (the file
# name the host must load) and EXTRA_FLAGS (the sanitizer flags the library
# was built with, if any) come from the test.
separate_arguments(extra_flags UNIX_COMMAND "${EXTRA_FLAGS}")
set(prefix ${WORK_DIR}/prefix)
set(host_build ${WORK_DIR}/host)
file(REMOVE_RECURSE ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

if(METHOD STREQUAL "cmake-package")
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${PACKAGE_HOST} -B ${host_build}
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DHOST_SOURCE=${SOURCE}
            "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${host_build} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
elseif(METHOD STREQUAL "pkg-config")
    set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
    execute_process(COMMAND pkg-config --cflags --libs boxloom
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    file(MAKE_DIRECTORY ${host_build})
    execute_process(COMMAND ${CXX} -std=c++20 ${extra_flags} ${SOURCE} -o ${host_build}/hello_host ${flags}
        COMMAND_ERROR_IS_FATAL ANY)
    set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
else()
    message(FATAL_ERROR "unknown METHOD ${METHOD}")
endif()

set(program ${host_build}/hello_host)
execute_process(COMMAND readelf -d ${program} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
if(NOT dynamic MATCHES "Shared library: \\[${SONAME}\\]")
    message(FATAL_ERROR "the host does not load ${SONAME}:\n${dynamic}")
endif()
execute_process(COMMAND ${program} OUTPUT_VARIABLE output COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "${output}")
if(NOT output MATCHES "codec h264")
    message(FATAL_ERROR "unexpected output: ${output}")
endif()
