# A plug-in lives in extensions/<dir>/: src/<name>.cpp defines its entry
# points, the other sources in src/ (with their headers beside them) are
# compiled once into <name>_objects, which the plug-in library, its suites
# and its fuzz targets share, and include/ holds the headers installed for
# hosts, which build on libboxloom.so's. The library is a module, loaded only
# by name or path, never linked; it links libboxloom.so, sits beside it and
# exports only the entry points. The description is its package's; further
# arguments are libraries the plug-in's code needs.
function(boxloom_add_plugin name description)
    set(source_dir ${CMAKE_CURRENT_SOURCE_DIR}/src)
    file(GLOB sources CONFIGURE_DEPENDS ${source_dir}/*.cpp)
    list(REMOVE_ITEM sources ${source_dir}/${name}.cpp)
    add_library(${name}_objects OBJECT ${sources})
    target_include_directories(${name}_objects PUBLIC ${source_dir})
    target_link_libraries(${name}_objects PUBLIC boxloom ${ARGN})

    add_library(${name} MODULE ${source_dir}/${name}.cpp $<TARGET_OBJECTS:${name}_objects>)
    target_include_directories(${name} PRIVATE ${source_dir})
    target_link_libraries(${name} PUBLIC boxloom PRIVATE ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_include_directories(${name}_objects PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_include_directories(${name} PUBLIC
            $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
        install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    endif()
    # Installed beside libboxloom.so, where a host's registry finds it by name.
    boxloom_install_library(${name} "${description}")
endfunction()
