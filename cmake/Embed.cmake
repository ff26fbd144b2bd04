# ensemblix_embed(<out-var> files...): for each file, a generated
# <name>.inc in ${CMAKE_BINARY_DIR}/embedded holding its bytes as a C
# initialiser list; <out-var> receives the generated paths, to be listed
# among a target's sources (they are rebuilt when a file changes).
function(ensemblix_embed out)
  set(generated)
  foreach(file IN LISTS ARGN)
    get_filename_component(name ${file} NAME)
    set(inc ${CMAKE_BINARY_DIR}/embedded/${name}.inc)
    add_custom_command(OUTPUT ${inc}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${inc} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
      DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
      COMMENT "Embedding ${name}" VERBATIM)
    list(APPEND generated ${inc})
  endforeach()
  set_source_files_properties(${generated} PROPERTIES HEADER_FILE_ONLY ON GENERATED ON)
  set(${out} ${generated} PARENT_SCOPE)
endfunction()
