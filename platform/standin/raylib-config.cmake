# The stand-in's package: our own layer as libraylib.a, with the SDL2
# libraries it is built on.
include(CMakeFindDependencyMacro)
find_dependency(SDL2)
find_dependency(SDL2_image)

get_filename_component(_raylib_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET raylib)
    add_library(raylib STATIC IMPORTED)
    set_target_properties(raylib PROPERTIES
        IMPORTED_LOCATION "${_raylib_prefix}/lib/libraylib.a"
        INTERFACE_INCLUDE_DIRECTORIES "${_raylib_prefix}/include"
        INTERFACE_LINK_LIBRARIES "SDL2::SDL2;SDL2_image::SDL2_image")
endif()
set(raylib_INCLUDE_DIRS "${_raylib_prefix}/include")
set(raylib_LIBRARIES raylib)
unset(_raylib_prefix)
