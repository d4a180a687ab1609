# One helper for the program's QML modules, so that every module is packaged
# the same way: a static library with a static plugin, its files in the
# resources under /<URI as a path>/, every document at version 0.0 of a 0.1
# module, compiled to bytecode only.

include_guard(GLOBAL)

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Qml Quick)

# The QML tooling (qmlcachegen, qmllint) finds the modules' generated qmldirs
# and type information under this folder, laid out by URI.
set(TESSIK_QML_IMPORT_DIR ${CMAKE_BINARY_DIR}/qml_import)
# Descriptions of the singletons the application registers at run time, for
# the tooling only: the program never sees this folder.
set(TESSIK_QML_TOOLING_DIR ${CMAKE_BINARY_DIR}/qml_tooling)

# tessik_qml_module_name(<out> <URI>): the library name of a module, the URI in
# lower case with "_" between its parts and between the words of a CamelCase
# part (Tessik.Window.LeftPanel -> tessik_window_left_panel).
function(tessik_qml_module_name out uri)
  string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" _name "${uri}")
  string(REPLACE "." "_" _name "${_name}")
  string(TOLOWER "${_name}" _name)
  set(${out} ${_name} PARENT_SCOPE)
endfunction()

# tessik_qml_module(URI <uri> [TARGET <backing target>]
#                   [IMPORTS <uri version> ...] [QML_FILES ...]
#                   [ASSETS ...] [RESOURCES ...])
# QML_FILES and RESOURCES are files of the module's folder (the current source
# folder); ASSETS are made at build time by tools/make_assets for this URI and
# land at the same relative paths in the resources. IMPORTS become the
# qmldir's import lines, in the order given. TARGET names the backing library
# when the URI's own name is taken by another target; the plugin library and
# the type information keep the URI's names either way.
function(tessik_qml_module)
  cmake_parse_arguments(T "" "URI;TARGET" "IMPORTS;QML_FILES;ASSETS;RESOURCES" ${ARGN})
  tessik_qml_module_name(_name ${T_URI})
  set(_target ${_name})
  if(T_TARGET)
    set(_target ${T_TARGET})
  endif()

  set(_resources ${T_RESOURCES})
  if(T_ASSETS)
    set(_asset_dir ${CMAKE_CURRENT_BINARY_DIR}/assets)
    set(_outputs "")
    foreach(_asset ${T_ASSETS})
      set(_out ${_asset_dir}/${_asset})
      list(APPEND _outputs ${_out})
      set_source_files_properties(${_out} PROPERTIES GENERATED TRUE QT_RESOURCE_ALIAS ${_asset})
      # qt_add_qml_module copies every resource for the tooling while it
      # configures; an empty stand-in until the build draws the real file
      # keeps that copy quiet (make_assets is always newer, so it runs).
      if(NOT EXISTS ${_out})
        get_filename_component(_dir ${_out} DIRECTORY)
        file(MAKE_DIRECTORY ${_dir})
        file(TOUCH ${_out})
      endif()
    endforeach()
    add_custom_command(OUTPUT ${_outputs}
      COMMAND make_assets --module ${T_URI} --out ${_asset_dir}
      DEPENDS make_assets
      COMMENT "Drawing the pictures, clips and fonts of ${T_URI}"
      VERBATIM)
    add_custom_target(${_target}_assets DEPENDS ${_outputs})
    list(APPEND _resources ${_outputs})
    set_property(GLOBAL APPEND PROPERTY TESSIK_QML_ASSET_DIRS ${_asset_dir})
    set_property(GLOBAL APPEND PROPERTY TESSIK_QML_ASSET_TARGETS ${_target}_assets)
  endif()

  foreach(_file ${T_QML_FILES})
    set_source_files_properties(${_file} PROPERTIES QT_QML_SOURCE_VERSIONS 0.0)
  endforeach()

  set(_args "")
  if(T_QML_FILES)
    list(APPEND _args QML_FILES ${T_QML_FILES})
  endif()
  if(_resources)
    list(APPEND _args RESOURCES ${_resources})
  endif()
  if(T_IMPORTS)
    list(APPEND _args IMPORTS ${T_IMPORTS})
  endif()

  qt_add_qml_module(${_target} STATIC
    URI ${T_URI}
    VERSION 0.1
    RESOURCE_PREFIX "/"
    PLUGIN_TARGET ${_name}plugin
    TYPEINFO ${_name}.qmltypes
    IMPORT_PATH ${TESSIK_QML_TOOLING_DIR}
    ${_args})
  # Functions stay interpreted bytecode: no document is compiled to C++.
  set_target_properties(${_target} PROPERTIES QT_QMLCACHEGEN_ARGUMENTS "--only-bytecode")
  # Each document's bytecode file is little more than Qt's private QML header:
  # parsed once per module, not once per document.
  list(LENGTH T_QML_FILES _documents)
  if(TESSIK_PCH AND _documents GREATER 1)
    target_precompile_headers(${_target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<QtQml/qqmlprivate.h>>")
    tessik_pch_cacheable(${_target})
  endif()
  # The generated resource, bytecode and plugin-import objects hold no class
  # for moc; without a moc pass each they build about a minute sooner on two cores.
  get_property(_made DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t ${_made})
    if(_t MATCHES "^${_target}_(resources_[0-9]+|qmlcache)$" OR _t STREQUAL "${_name}plugin_init")
      set_target_properties(${_t} PROPERTIES AUTOMOC OFF)
    endif()
  endforeach()
  if(T_ASSETS)
    add_dependencies(${_target} ${_target}_assets)
  endif()
  if(TARGET ${_target}_qmllint)
    add_dependencies(${_target}_qmllint qml_tooling)
  endif()
  set_property(GLOBAL APPEND PROPERTY TESSIK_QML_MODULES ${_target})
  if(NOT T_URI STREQUAL "Tessik.App")
    set_property(GLOBAL APPEND PROPERTY TESSIK_QML_PLUGINS ${_name}plugin)
  endif()
endfunction()
