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
function(korvanta_add_config_library name document)
  # An object library, so the document is always linked in whatever the order of static libraries.
  add_library(${name} OBJECT)
  korvanta_embed_file(${name} config_document "${document}")
  set_property(TARGET ${name} PROPERTY KORVANTA_CONFIG_DOCUMENT "${document}")
endfunction()
