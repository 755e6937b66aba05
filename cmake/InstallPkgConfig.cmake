# Runs while installing, when the prefix is known: writes a library's .pc
# file from the template the configure step left (boxloom_pc_template,
# <name>.pc.in) into boxloom_pc_dir. Written straight to its place, so
# installs into several prefixes at once do not share a file.
set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
set(pc_dir "${boxloom_pc_dir}")
if(NOT IS_ABSOLUTE "${pc_dir}")
    set(pc_dir "${CMAKE_INSTALL_PREFIX}/${pc_dir}")
endif()
get_filename_component(pc_name "${boxloom_pc_template}" NAME_WLE)
set(pc_file "$ENV{DESTDIR}${pc_dir}/${pc_name}")
message(STATUS "Installing: ${pc_file}")
configure_file("${boxloom_pc_template}" "${pc_file}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc_file}")
