# Runs while installing, when the prefix is known: writes boxloom.pc from the
# template the configure step left (boxloom_pc_template) into
# boxloom_pc_dir. Written straight to its place, so installs into several
# prefixes at once do not share a file.
set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
set(pc_dir "${boxloom_pc_dir}")
if(NOT IS_ABSOLUTE "${pc_dir}")
    set(pc_dir "${CMAKE_INSTALL_PREFIX}/${pc_dir}")
endif()
set(pc_file "$ENV{DESTDIR}${pc_dir}/boxloom.pc")
message(STATUS "Installing: ${pc_file}")
configure_file("${boxloom_pc_template}" "${pc_file}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc_file}")
