# Installs the libraries a host links as the CMake package boxloom (targets
# boxloom::<name>) and describes the main library for pkg-config.
include(CMakePackageConfigHelpers)

set(boxloom_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/boxloom)

# Adds an installed library to the package, as boxloom::<target>.
function(boxloom_install_library target)
    install(TARGETS ${target} EXPORT boxloomTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    add_library(boxloom::${target} ALIAS ${target})
endfunction()

function(boxloom_install_package)
    install(EXPORT boxloomTargets NAMESPACE boxloom:: DESTINATION ${boxloom_package_dir})
    configure_package_config_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/boxloomConfig.cmake.in
        ${PROJECT_BINARY_DIR}/boxloomConfig.cmake
        INSTALL_DESTINATION ${boxloom_package_dir})
    # A later minor version still serves a host built against an earlier one,
    # as the soname promises. Hosts see major.minor.patch; the build number
    # is for plug-ins (cmaf/version.h).
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/boxloomConfigVersion.cmake
        VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
        COMPATIBILITY SameMajorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/boxloomConfig.cmake ${PROJECT_BINARY_DIR}/boxloomConfigVersion.cmake
        DESTINATION ${boxloom_package_dir})
    boxloom_install_pkg_config()
endfunction()

# The prefix is only known when installing (cmake --install --prefix), so the
# file is written then.
function(boxloom_install_pkg_config)
    foreach(kind LIBDIR INCLUDEDIR)
        string(TOLOWER ${kind} name)
        if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
            set(pc_${name} "${CMAKE_INSTALL_${kind}}")
        else()
            set(pc_${name} "\${prefix}/${CMAKE_INSTALL_${kind}}")
        endif()
    endforeach()
    set(pc_prefix "@pc_prefix@")
    set(template ${PROJECT_BINARY_DIR}/boxloom.pc.in)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/boxloom.pc.in ${template} @ONLY)
    install(CODE "set(boxloom_pc_template \"${template}\")
        set(boxloom_pc_dir \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")")
    install(SCRIPT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/InstallPkgConfig.cmake)
endfunction()
