set(KORVANTA_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Embeds files into the executable without copying them through the compiler: the assembler's
# .incbin pulls the bytes in, and OBJECT_DEPENDS rebuilds the object when the file changes.

# korvanta_embed_file(<target> <function> <file>)
# Adds to <target> a definition of `std::string_view korvanta::embedded::<function>()` that returns the
# bytes of <file>.
function(korvanta_embed_file target function file)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(symbol "korvanta_embedded_${function}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${target}_${function}.cpp")
  file(CONFIGURE OUTPUT "${out}" CONTENT "// Generated: the bytes of @abs@.
#include <cstddef>
#include <string_view>

__asm__(\".section .rodata\\n\"
        \".balign 16\\n\"
        \"@symbol@_begin:\\n\"
        \".incbin \\\"@abs@\\\"\\n\"
        \"@symbol@_end:\\n\"
        \".byte 0\\n\"
        \".previous\\n\");

extern \"C\" const char @symbol@_begin[];
extern \"C\" const char @symbol@_end[];

namespace korvanta::embedded {
std::string_view @function@() {
  return {@symbol@_begin, static_cast<std::size_t>(@symbol@_end - @symbol@_begin)};
}
}  // namespace korvanta::embedded
" @ONLY)
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${abs}")
  target_sources(${target} PRIVATE "${out}")
endfunction()

# korvanta_add_config_library(<name> <document>)
# A small library that provides the embedded configuration document, so that executables and tests
# can each embed the document they need.
# The library also provides `korvanta::embedded::main_app_grant()`: the main app window's grant with the URL
# patterns of this document's own origins, fixed at build time (cmake/generate_grant.cmake); its devOrigin
# only in a development build (KORVANTA_DEV_CONTROL_CENTER).
function(korvanta_add_config_library name document)
  # An object library, so the document is always linked in whatever the order of static libraries.
  add_library(${name} OBJECT)
  korvanta_embed_file(${name} config_document "${document}")
  set_property(TARGET ${name} PROPERTY KORVANTA_CONFIG_DOCUMENT "${document}")

  get_filename_component(document_abs "${document}" ABSOLUTE)
  set(template "${PROJECT_SOURCE_DIR}/permissions/grants/main-app.json")
  set(grant "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}_main_app_grant.json")
  add_custom_command(OUTPUT "${grant}"
    COMMAND ${CMAKE_COMMAND} -DDOCUMENT=${document_abs} -DTEMPLATE=${template} -DOUTPUT=${grant}
            -DDEVELOPMENT=${KORVANTA_DEV_CONTROL_CENTER}
            -P "${KORVANTA_CMAKE_DIR}/generate_grant.cmake"
    DEPENDS "${document_abs}" "${template}" "${KORVANTA_CMAKE_DIR}/generate_grant.cmake"
    COMMENT "Granting the origins of ${document} to the main app window"
    VERBATIM)
  target_sources(${name} PRIVATE "${grant}")
  korvanta_embed_file(${name} main_app_grant "${grant}")
endfunction()

# korvanta_add_page_library(<name> DIRECTORY <dir> [FUNCTION <function>] [NPM_PROJECT <project dir>])
# A library that embeds every file of the page directory <dir> (see cmake/embed_directory.cmake) as
# `korvanta::embedded::<function>()` (default `control_center_files`). With NPM_PROJECT, `npm run build`
# runs in that project first, whenever its sources change, and <dir> is its output.
function(korvanta_add_page_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY;FUNCTION;NPM_PROJECT" "")
  if(NOT arg_FUNCTION)
    set(arg_FUNCTION control_center_files)
  endif()
  get_filename_component(directory "${arg_DIRECTORY}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}_${arg_FUNCTION}.cpp")
  set(script "${KORVANTA_CMAKE_DIR}/embed_directory.cmake")

  if(arg_NPM_PROJECT)
    get_filename_component(project "${arg_NPM_PROJECT}" ABSOLUTE)
    find_program(KORVANTA_NPM npm REQUIRED)
    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
      "${project}/src/*" "${project}/public/*" "${project}/index.html" "${project}/package.json"
      "${project}/package-lock.json" "${project}/vite.config.*" "${project}/tsconfig*.json")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.npm-build.stamp")
    add_custom_command(OUTPUT "${stamp}"
      COMMAND "${KORVANTA_NPM}" run build
      COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
      WORKING_DIRECTORY "${project}"
      DEPENDS ${page_sources}
      COMMENT "Building the page in ${arg_NPM_PROJECT}"
      VERBATIM)
    set(inputs "${stamp}")
  else()
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${directory}/*")
  endif()

  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DDIRECTORY=${directory} -DOUTPUT=${out} -DFUNCTION=${arg_FUNCTION} -P "${script}"
    DEPENDS ${inputs} "${script}"
    COMMENT "Embedding the page files of ${arg_DIRECTORY}"
    VERBATIM)
  # An object library, like the configuration library, so the files are linked in whatever the order.
  add_library(${name} OBJECT "${out}")
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
endfunction()
