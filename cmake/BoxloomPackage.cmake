# Installs the libraries a host links as the CMake package boxloom (targets
# boxloom::<name>) and describes each for pkg-config (<name>.pc).
include(CMakePackageConfigHelpers)

set(boxloom_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/boxloom)

# Adds an installed library to the package, as boxloom::<target> and
# <target>.pc. Every installed library carries RUNPATH $ORIGIN: what it needs
# of its neighbours (libboxloom.so, libqvaccel.so, the plug-ins the registry
# loads by bare name) is found beside it, whatever search path the host was
# linked with. Call it once the target's links are set: its public links
# become the pkg-config file's Requires.
function(boxloom_install_library target description)
    set_target_properties(${target} PROPERTIES
        INSTALL_RPATH "$ORIGIN"
        BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS ${target} EXPORT boxloomTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    add_library(boxloom::${target} ALIAS ${target})
    boxloom_install_pkg_config(${target} "${description}")
    set_property(GLOBAL APPEND PROPERTY boxloom_installed_libraries ${target})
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
endfunction()

# The pkg-config file says what the CMake target says: a shared library is
# linked, a plug-in (a module) only loaded, and the target's public links are
# required with it. The prefix is only known when installing (cmake --install
# --prefix), so the file is written then.
function(boxloom_install_pkg_config target description)
    foreach(kind LIBDIR INCLUDEDIR)
        string(TOLOWER ${kind} name)
        if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
            set(pc_${name} "${CMAKE_INSTALL_${kind}}")
        else()
            set(pc_${name} "\${prefix}/${CMAKE_INSTALL_${kind}}")
        endif()
    endforeach()
    set(pc_name ${target})
    set(pc_description "${description}")
    set(pc_libs)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set(pc_libs "-L\${libdir} -l${target}")
    endif()
    set(requires)
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    get_property(installed GLOBAL PROPERTY boxloom_installed_libraries)
    foreach(link IN LISTS links)
        if(link STREQUAL "Threads::Threads")
            string(APPEND pc_libs " -pthread")
        elseif(link IN_LIST installed)
            list(APPEND requires ${link})
        else()
            message(FATAL_ERROR "${target} links ${link} publicly, which its pkg-config file cannot name: "
                "install ${link} first with boxloom_install_library, or link it privately")
        endif()
    endforeach()
    string(STRIP "${pc_libs}" pc_libs)
    list(JOIN requires " " pc_requires)
    set(pc_prefix "@pc_prefix@")
    set(template ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc.in)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/library.pc.in ${template} @ONLY)
    install(CODE "set(boxloom_pc_template \"${template}\")
        set(boxloom_pc_dir \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")")
    install(SCRIPT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/InstallPkgConfig.cmake)
endfunction()
