# taliq_library(<target> [DIRS dir...] [DEPS lib...] [PRIVATE_DEPS lib...])
#
# One static library per subsystem folder. Sources are the .cpp/.c files of the
# folder itself and of the listed sub-folders (not recursive, so a nested
# subsystem with its own CMakeLists.txt is never swallowed). Headers are
# included as "folder/name.h" from the repository root.
function(taliq_library target)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS;PRIVATE_DEPS" ${ARGN})
  set(dirs . ${ARG_DIRS})
  set(srcs)
  foreach(d IN LISTS dirs)
    file(GLOB found CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY TALIQ_LIBRARIES ${target})
endfunction()
