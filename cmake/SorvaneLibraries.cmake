# The libraries and the program, each declared in the CMakeLists.txt of the
# folder that holds its files, with every file named:
#
#   sorvane_library(NAME SOURCES <its files> TESTS <its unit tests>
#                   FUZZ <its fuzz targets> USES <libraries> NEVER <rooms and libraries>)
#   sorvane_program(NAME SOURCES <its files> USES <libraries>)
#
# USES names the libraries whose headers the library's files include: exactly
# those, and it is the only place where the graph of the libraries is
# written. FUZZ names the library's fuzz targets (NAME_fuzz.cpp, beside the
# unit tests of what they fuzz), which fuzz/CMakeLists.txt builds in a fuzz
# build, each linked as the library's unit tests are. NEVER names what the library must not reach, directly or through
# what it uses: a rule of the design, kept where a later USES could break it.
# A name that ends in / is a room, a folder of src/ (console/, files/,
# console/terminal/): the rule holds for every library declared in that
# folder or below it, those added later included. A name without / is one
# library.
#
# Every library has src/ as its include path (headers are named room/file.h),
# so the include path alone cannot keep a room from another's headers.
# sorvane_check_graph(), called once every library is declared, writes the
# graph to library_graph.txt in the build folder and makes cmake/include_graph.sh
# a step of every build: each library waits for it, so an include against the
# graph fails the build before anything compiles.
# A name with :: (Threads::Threads) is a system library, outside the graph.
set_property(GLOBAL PROPERTY SORVANE_GRAPH "")
set_property(GLOBAL PROPERTY SORVANE_LIBRARIES "")
set(SORVANE_GRAPH_CHECK ${CMAKE_CURRENT_LIST_DIR}/include_graph.sh)

function(sorvane_record_files kind name)
  foreach(file ${ARGN})
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY SORVANE_GRAPH "${kind} ${name} ${file}")
    if(kind STREQUAL "test")
      set_property(GLOBAL APPEND PROPERTY SORVANE_TESTS_${name} ${PROJECT_SOURCE_DIR}/${file})
    elseif(kind STREQUAL "fuzz")
      set_property(GLOBAL APPEND PROPERTY SORVANE_FUZZ_${name} ${PROJECT_SOURCE_DIR}/${file})
    endif()
  endforeach()
endfunction()

# Links TARGET to the libraries it uses and writes the edges to the graph.
function(sorvane_link_uses kind name target)
  set(links)
  set(edges)
  foreach(used ${ARGN})
    if(used MATCHES "::")
      list(APPEND links ${used})
    else()
      list(APPEND links sorvane_${used})
      list(APPEND edges ${used})
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE ${links})
  add_dependencies(${target} sorvane_include_graph)
  list(JOIN edges " " edges)
  set_property(GLOBAL APPEND PROPERTY SORVANE_GRAPH "${kind} ${name} ${edges}")
  cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY ${PROJECT_SOURCE_DIR}
             OUTPUT_VARIABLE folder)
  set_property(GLOBAL APPEND PROPERTY SORVANE_GRAPH "declared ${name} ${folder}/CMakeLists.txt")
  set_property(GLOBAL PROPERTY SORVANE_LINKS_${name} ${links})
endfunction()

function(sorvane_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;TESTS;FUZZ;USES;NEVER")
  add_library(sorvane_${name} STATIC ${arg_SOURCES})
  list(JOIN arg_NEVER " " never)
  set_property(GLOBAL APPEND PROPERTY SORVANE_GRAPH "never ${name} ${never}")
  target_include_directories(sorvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  sorvane_link_uses(library ${name} sorvane_${name} ${arg_USES})
  sorvane_record_files(source ${name} ${arg_SOURCES})
  sorvane_record_files(test ${name} ${arg_TESTS})
  sorvane_record_files(fuzz ${name} ${arg_FUZZ})
  set_property(GLOBAL APPEND PROPERTY SORVANE_LIBRARIES ${name})
endfunction()

# The program lands in the top of the build folder: ./build/sorvane.
function(sorvane_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;USES")
  add_executable(${name} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  sorvane_link_uses(program ${name} ${name} ${arg_USES})
  sorvane_record_files(source ${name} ${arg_SOURCES})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# The graph as declared, to library_graph.txt, and its check as a build step.
# The step runs again when a file of src/ changes, when one is added or removed
# (the glob is looked at again by every build) or when the graph does; a
# failed check leaves no stamp, so the next build runs it again.
function(sorvane_check_graph)
  get_property(graph GLOBAL PROPERTY SORVANE_GRAPH)
  list(JOIN graph "\n" graph)
  set(graph_file ${PROJECT_BINARY_DIR}/library_graph.txt)
  file(CONFIGURE OUTPUT ${graph_file} CONTENT "${graph}\n" @ONLY)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp
       ${PROJECT_SOURCE_DIR}/src/*.h)
  find_program(SORVANE_BASH bash REQUIRED)
  set(stamp ${PROJECT_BINARY_DIR}/include_graph.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${SORVANE_BASH} ${SORVANE_GRAPH_CHECK} ${PROJECT_SOURCE_DIR} ${graph_file}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${SORVANE_GRAPH_CHECK} ${graph_file} ${files}
    COMMENT "Checking every include of src/ against the graph of the libraries"
    VERBATIM)
  add_custom_target(sorvane_include_graph DEPENDS ${stamp})
endfunction()
