# cmake -P script: BUILD_DIR, PREFIX, LIBDIR, INCLUDEDIR, SOURCE, CXX and
# EXTRA_FLAGS (the sanitizer flags the library was built with, if any) come
# from the test.
separate_arguments(extra_flags UNIX_COMMAND "${EXTRA_FLAGS}")
file(REMOVE_RECURSE ${PREFIX})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

set(program ${PREFIX}/hello_host)
execute_process(COMMAND ${CXX} -std=c++20 ${extra_flags} ${SOURCE} -o ${program}
        -I${PREFIX}/${INCLUDEDIR} -L${PREFIX}/${LIBDIR} -lboxloom
    COMMAND_ERROR_IS_FATAL ANY)

set(ENV{LD_LIBRARY_PATH} ${PREFIX}/${LIBDIR})
execute_process(COMMAND ${program} OUTPUT_VARIABLE output COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "${output}")
if(NOT output MATCHES "codec h264")
    message(FATAL_ERROR "unexpected output: ${output}")
endif()
