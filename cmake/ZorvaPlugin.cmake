# zorva_add_plugin(NAME <plugin-name> SOURCES <files...> [OUTPUT_DIRECTORY <dir>])
#
# Builds an external command plugin: a shared object `<dir>/<plugin-name>/plugin.so` that the
# program loads when its configuration lists `<dir>/<plugin-name>` under `plugins`. The plugin
# is compiled against the program's headers and resolves PluginBase and the rest of the shell
# from the running `zorva` executable, which exports its symbols.
#
# Usable from the program's own build and from a plugin author's project alike: it finds the
# packages whose headers the program's plugin headers include (docopt and toml++, from their
# Debian packages) and compiles the plugin as C++20, whatever the including project sets.
#
# The program's headers are found relative to this file: ../src in the source tree,
# ../../../include/zorva when it is installed as <prefix>/share/zorva/cmake/ZorvaPlugin.cmake.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../src/cli/plugins/base.h)
  get_filename_component(ZORVA_PLUGIN_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)
elseif(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../../../include/zorva/cli/plugins/base.h)
  get_filename_component(ZORVA_PLUGIN_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/../../../include/zorva
                         ABSOLUTE)
else()
  message(FATAL_ERROR "ZorvaPlugin.cmake: the plugin headers (cli/plugins/base.h) are neither in "
                      "${CMAKE_CURRENT_LIST_DIR}/../src nor in "
                      "${CMAKE_CURRENT_LIST_DIR}/../../../include/zorva")
endif()
if(NOT TARGET docopt)
  find_package(docopt REQUIRED)
endif()
if(NOT TARGET tomlplusplus::tomlplusplus)
  find_package(tomlplusplus REQUIRED)
endif()

function(zorva_add_plugin)
  cmake_parse_arguments(P "" "NAME;OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
  if(NOT P_NAME)
    message(FATAL_ERROR "zorva_add_plugin: NAME is required")
  endif()
  if(NOT P_OUTPUT_DIRECTORY)
    set(P_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plugins)
  endif()
  set(target zorva_plugin_${P_NAME})
  add_library(${target} MODULE ${P_SOURCES})
  target_include_directories(${target} PRIVATE ${ZORVA_PLUGIN_INCLUDE_DIR})
  target_compile_features(${target} PRIVATE cxx_std_20)
  # The dotted name the program enters the package under; the plugin class records it.
  target_compile_definitions(${target} PRIVATE ZORVA_PLUGIN_MODULE="cli.plugins.${P_NAME}")
  target_link_libraries(${target} PRIVATE docopt tomlplusplus::tomlplusplus)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    PREFIX "" OUTPUT_NAME plugin
    LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIRECTORY}/${P_NAME})
endfunction()
