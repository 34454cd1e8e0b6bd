# cmake -DDIRECTORY=<dir> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P embed_directory.cmake
#
# Writes a source file that embeds every file under <dir> (one .incbin each) and defines
# `std::span<const korvanta::embedded::EmbeddedFile> korvanta::embedded::<name>()`, the files with their
# paths relative to <dir>, beginning with "/", sorted. Run at build time so that new (hashed) file names are
# picked up; the output is rewritten every time, so the object is rebuilt whenever a file changed.

cmake_minimum_required(VERSION 3.25)

if(NOT IS_DIRECTORY "${DIRECTORY}")
  message(FATAL_ERROR "the page directory ${DIRECTORY} does not exist")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIRECTORY}" "${DIRECTORY}/*")
list(SORT files)
if(NOT "index.html" IN_LIST files)
  message(FATAL_ERROR "the page directory ${DIRECTORY} has no index.html")
endif()

set(assembly "")
set(entries "")
set(index 0)
foreach(file IN LISTS files)
  if(file MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "cannot embed a file whose name holds a quote or a backslash: ${file}")
  endif()
  set(symbol "korvanta_page_${FUNCTION}_${index}")
  string(APPEND assembly "        \".balign 16\\n${symbol}_begin:\\n.incbin \\\"${DIRECTORY}/${file}\\\"\\n${symbol}_end:\\n.byte 0\\n\"\n")
  string(APPEND entries "    {\"/${file}\", {${symbol}_begin, static_cast<std::size_t>(${symbol}_end - ${symbol}_begin)}},\n")
  string(APPEND declarations "extern \"C\" const char ${symbol}_begin[];\nextern \"C\" const char ${symbol}_end[];\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}" "// Generated from ${DIRECTORY}: do not edit.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include \"platform/webview/engine/embedded_files.hpp\"

__asm__(\".section .rodata\\n\"
${assembly}        \".previous\\n\");

${declarations}
namespace korvanta::embedded {
std::span<const EmbeddedFile> ${FUNCTION}() {
  static const std::array<EmbeddedFile, ${index}> files{{
${entries}  }};
  return files;
}
}  // namespace korvanta::embedded
")
