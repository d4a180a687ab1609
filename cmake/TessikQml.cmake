# One helper for the program's QML modules, so that every module is packaged
# the same way: a static library with a static plugin, its files in the
# resources under /<URI as a path>/, every document at version 0.0 of a 0.1
# module, compiled to bytecode only.

# Directory scope: the folder variables below reach every folder that includes
# this file (the controllers, the application and the QML modules).
include_guard(DIRECTORY)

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
  _tessik_qml_generated_without_moc(${_target} ${_name}plugin)
  _tessik_qml_plugin_pch(${_name}plugin)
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

# tessik_qml_declaration(URI <uri> NAME <QML name> CLASS <C++ class>
#                        HEADER <header> [CREATABLE] [DEPS <libraries> ...]
#                        [DEPENDENCIES <uri/version> ...])
# A module that declares one C++ class of a library to QML under a URI of its
# own (version 0.1, the type from 0.0): a singleton whose one instance the
# application builds (QmlSingleton<CLASS> of controllers/qml_singleton.h hands
# it to the engine) or, with CREATABLE, a type that documents create. The class
# stays in its library (DEPS, whose metatypes must be extracted); the module
# holds only the declaration, and its type information describes the class's
# members to the tooling. DEPENDENCIES name the modules that declare the
# classes the members point to.
function(tessik_qml_declaration)
  cmake_parse_arguments(T "CREATABLE" "URI;NAME;CLASS;HEADER" "DEPS;DEPENDENCIES" ${ARGN})
  tessik_qml_module_name(_name ${T_URI})
  if(T_CREATABLE)
    set(_kind "QML_NAMED_ELEMENT(${T_NAME})")
    set(_body "")
  else()
    set(_kind "QML_NAMED_ELEMENT(${T_NAME})\n  QML_SINGLETON")
    set(_body " public:\n  static ${T_CLASS}* create(QQmlEngine* engine, QJSEngine* js) {\n    return QmlSingleton<${T_CLASS}>::create(engine, js);\n  }\n")
  endif()
  set(_header ${CMAKE_CURRENT_BINARY_DIR}/qml_declarations/${_name}.h)
  _tessik_qml_declaration_header(${_header} ${T_NAME}Declaration ${T_CLASS} ${T_HEADER} "${_kind}" "${_body}")
  _tessik_qml_declaring_module(${_name} ${T_URI} "${_header}" "${T_DEPS}" "${T_DEPENDENCIES}")
endfunction()

# tessik_qml_types(URI <uri> CLASSES <C++ class> <header> ... [DEPS ...]
#                  [DEPENDENCIES ...])
# A module that declares, without QML names, the classes that the declared
# classes' members point to, so that the tooling knows their members too.
function(tessik_qml_types)
  cmake_parse_arguments(T "" "URI" "CLASSES;DEPS;DEPENDENCIES" ${ARGN})
  tessik_qml_module_name(_name ${T_URI})
  set(_headers "")
  set(_classes ${T_CLASSES})
  while(_classes)
    list(POP_FRONT _classes _class _class_header)
    string(REGEX REPLACE "[^A-Za-z0-9]+" "_" _id "${_class}")
    set(_header ${CMAKE_CURRENT_BINARY_DIR}/qml_declarations/${_name}/${_id}.h)
    _tessik_qml_declaration_header(${_header} ${_id}Declaration ${_class} ${_class_header} "QML_ANONYMOUS" "")
    list(APPEND _headers ${_header})
  endwhile()
  _tessik_qml_declaring_module(${_name} ${T_URI} "${_headers}" "${T_DEPS}" "${T_DEPENDENCIES}")
endfunction()

# The declaration of a class of another library: a gadget that names it as
# its foreign type. Major version 0 modules need the explicit 0.0 start, or
# Qt 6.4 registers nothing of the type.
function(_tessik_qml_declaration_header out struct class header kind body)
  file(CONFIGURE OUTPUT ${out} @ONLY CONTENT "// Made by tessik_qml_declaration (cmake/TessikQml.cmake).
#pragma once

#include <QtQml/qqmlengine.h>
#include <QtQml/qqmlregistration.h>

#include \"@header@\"
#include \"controllers/qml_singleton.h\"

struct @struct@ {
  Q_GADGET
  QML_FOREIGN(@class@)
  @kind@
  QML_ADDED_IN_VERSION(0, 0)
@body@};
")
  # The declaration's moc output is compiled in a unit of its own that the
  # target's precompiled header reaches: in the moc units CMake makes, each
  # of them parsed its class's whole header again without it.
  get_filename_component(_base ${out} NAME_WE)
  get_filename_component(_dir ${out} DIRECTORY)
  file(CONFIGURE OUTPUT ${_dir}/${_base}.cpp @ONLY CONTENT "// Made by tessik_qml_declaration (cmake/TessikQml.cmake).
#include \"${_base}.h\"
#include \"moc_${_base}.cpp\"
")
endfunction()

# The module itself: a static library with a static plugin, its qmldir and type
# information under the tooling's import folder.
# The backing library is <name>_types, the URI's own name being taken by the
# library that holds the classes in one case (Tessik.Controllers).
function(_tessik_qml_declaring_module name uri headers deps dependencies)
  set(_target ${name}_types)
  set(_units "")
  foreach(_header ${headers})
    string(REGEX REPLACE "\\.h$" ".cpp" _unit ${_header})
    list(APPEND _units ${_unit})
  endforeach()
  set(_args "")
  if(dependencies)
    list(APPEND _args DEPENDENCIES ${dependencies})
  endif()
  string(REPLACE "." "/" _folder ${uri})
  qt_add_qml_module(${_target} STATIC
    URI ${uri}
    VERSION 0.1
    RESOURCE_PREFIX "/"
    PLUGIN_TARGET ${name}plugin
    TYPEINFO ${name}.qmltypes
    OUTPUT_DIRECTORY ${TESSIK_QML_IMPORT_DIR}/${_folder}
    SOURCES ${headers} ${_units}
    ${_args})
  set_target_properties(${_target} PROPERTIES AUTOMOC ON)
  target_link_libraries(${_target} PRIVATE ${deps} Qt6::Qml)
  # The generated registration includes each declaration by its file name.
  foreach(_header ${headers})
    get_filename_component(_dir ${_header} DIRECTORY)
    target_include_directories(${_target} PRIVATE ${_dir})
  endforeach()
  _tessik_qml_generated_without_moc(${_target} ${name}plugin)
  _tessik_qml_plugin_pch(${name}plugin)
  # Each declaration's registration and moc units parse its class's whole
  # header: where a folder sets TESSIK_QML_DECLARATIONS_SHARE_PCH, its
  # declarations (built with the same flags) share one precompiled header. A
  # folder whose library links its declarations' plugins cannot: the shared
  # header would make them depend on each other's code generation in a cycle.
  if(TESSIK_QML_DECLARATIONS_SHARE_PCH)
    get_property(_pch_owner DIRECTORY PROPERTY TESSIK_QML_DECLARATION_PCH)
    if(_pch_owner)
      tessik_precompile(${_target} REUSE_FROM ${_pch_owner})
    else()
      tessik_precompile(${_target} ALWAYS)
      set_property(DIRECTORY PROPERTY TESSIK_QML_DECLARATION_PCH ${_target})
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY TESSIK_QML_DECLARATIONS ${name}plugin)
endfunction()

# The generated resource, bytecode and plugin-import objects of a module hold
# no class for moc; without a moc pass each they build about a minute sooner
# on two cores.
function(_tessik_qml_generated_without_moc target plugin)
  get_property(_made DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t ${_made})
    if(_t MATCHES "^${target}_(resources_[0-9]+|qmlcache)$" OR _t STREQUAL "${plugin}_init")
      set_target_properties(${_t} PROPERTIES AUTOMOC OFF)
    endif()
  endforeach()
endfunction()

# Every module's generated plugin class and plugin-import object include the
# same Qt plugin headers and build with the same definitions: the 84 of them
# share one precompiled header (each parsed those headers on its own, about
# five seconds a unit on two busy cores).
function(_tessik_qml_plugin_pch plugin)
  if(NOT TESSIK_PCH)
    return()
  endif()
  if(NOT TARGET tessik_qml_plugin_pch)
    set(_src ${CMAKE_BINARY_DIR}/tessik_qml_plugin_pch.cpp)
    file(CONFIGURE OUTPUT ${_src} CONTENT "// Owns the QML plugins' shared precompiled header (cmake/TessikQml.cmake).\n")
    add_library(tessik_qml_plugin_pch OBJECT ${_src})
    # The definitions qt_add_qml_module gives a static plugin.
    target_link_libraries(tessik_qml_plugin_pch PRIVATE Qt6::Qml)
    target_compile_definitions(tessik_qml_plugin_pch PRIVATE QT_PLUGIN QT_STATICPLUGIN QT_DEPRECATED_WARNINGS)
    target_precompile_headers(tessik_qml_plugin_pch PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:<QtCore/QtPlugin$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<QtQml/qqmlextensionplugin.h$<ANGLE-R>>")
    tessik_pch_cacheable(tessik_qml_plugin_pch)
  endif()
  foreach(_t ${plugin} ${plugin}_init)
    if(TARGET ${_t})
      target_precompile_headers(${_t} REUSE_FROM tessik_qml_plugin_pch)
    endif()
  endforeach()
endfunction()
