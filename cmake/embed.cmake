# quillmote_embed_texts(target): every file under src/**/embedded/ becomes a
# header generated/embedded/<name>.h holding `inline constexpr std::string_view`
# named after the file (dots and dashes as underscores, upper case).
function(quillmote_embed_texts target)
  # A wildcard in a directory part matches one level only, so nested folders
  # such as src/modules/inkscape/embedded/ are found by filtering all sources.
  file(GLOB_RECURSE texts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*)
  list(FILTER texts INCLUDE REGEX "/embedded/[^/]+$")
  foreach(text IN LISTS texts)
    get_filename_component(name ${text} NAME)
    string(MAKE_C_IDENTIFIER ${name} ident)
    string(TOUPPER ${ident} ident)
    set(header ${CMAKE_BINARY_DIR}/generated/embedded/${name}.h)
    add_custom_command(
      OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${text} -DOUTPUT=${header} -DIDENT=${ident}
              -P ${CMAKE_SOURCE_DIR}/cmake/embed_one.cmake
      DEPENDS ${text} ${CMAKE_SOURCE_DIR}/cmake/embed_one.cmake
      VERBATIM)
    list(APPEND headers ${header})
  endforeach()
  if(headers)
    add_custom_target(${target}_embedded DEPENDS ${headers})
    add_dependencies(${target} ${target}_embedded)
  endif()
endfunction()
