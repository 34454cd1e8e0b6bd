# cmake -DDOCUMENT=<config.json> -DTEMPLATE=<grant.json> -DOUTPUT=<file> [-DDEVELOPMENT=ON] -P generate_grant.cmake
#
# Writes the main app grant with the URL patterns of the configuration document: the origin of
# `remoteOrigin`, the same origin with "www." before its host and, in a development build only, the origin
# of `devOrigin`, each followed by "/*". A release build leaves the development origin out: any local
# process listening on that plain-http port would otherwise get every command. A document without usable
# origins yields a grant that admits no page.

cmake_minimum_required(VERSION 3.25)

file(READ "${DOCUMENT}" document)
file(READ "${TEMPLATE}" grant)

# scheme://host[:port] of an absolute URL, lower-cased, without user info, path, query or fragment.
function(origin_of url out_origin out_scheme out_authority)
  set(${out_origin} "" PARENT_SCOPE)
  if(NOT url MATCHES "^[ \t]*([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)")
    return()
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" scheme)
  string(TOLOWER "${CMAKE_MATCH_2}" authority)
  string(REGEX REPLACE "^.*@" "" authority "${authority}")
  # A default port is no port.
  if((scheme STREQUAL "https" AND authority MATCHES ":443$") OR (scheme STREQUAL "http" AND authority MATCHES ":80$"))
    string(REGEX REPLACE ":[0-9]+$" "" authority "${authority}")
  endif()
  if(authority STREQUAL "")
    return()
  endif()
  set(${out_origin} "${scheme}://${authority}" PARENT_SCOPE)
  set(${out_scheme} "${scheme}" PARENT_SCOPE)
  set(${out_authority} "${authority}" PARENT_SCOPE)
endfunction()

string(JSON remote ERROR_VARIABLE remote_error GET "${document}" plugins korvanta remoteOrigin)
string(JSON dev ERROR_VARIABLE dev_error GET "${document}" plugins korvanta devOrigin)
set(patterns "")
if(NOT remote_error)
  origin_of("${remote}" remote_origin scheme authority)
  if(remote_origin)
    list(APPEND patterns "\"${remote_origin}/*\"")
    # An IP address has no "www." variant; such a pattern would not even parse.
    if(NOT authority MATCHES "^\\[" AND NOT authority MATCHES "^[0-9.]+(:[0-9]+)?$")
      list(APPEND patterns "\"${scheme}://www.${authority}/*\"")
    endif()
  endif()
endif()
if(DEVELOPMENT AND NOT dev_error)
  origin_of("${dev}" dev_origin scheme authority)
  if(dev_origin)
    list(APPEND patterns "\"${dev_origin}/*\"")
  endif()
endif()
if(NOT patterns)
  message(WARNING "${DOCUMENT}: no remoteOrigin or devOrigin to grant; the main app window may call nothing")
endif()
list(JOIN patterns ", " pattern_list)

string(REGEX REPLACE "\\[[^]]*@REMOTE_ORIGIN@[^]]*\\]" "[${pattern_list}]" grant "${grant}")
if(NOT grant MATCHES "@REMOTE_ORIGIN@" AND NOT grant STREQUAL "")
  file(WRITE "${OUTPUT}" "${grant}")
else()
  message(FATAL_ERROR "${TEMPLATE}: expected a `remote` list holding @REMOTE_ORIGIN@")
endif()
