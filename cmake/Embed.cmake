# zentora_embed_files(TARGET <lib> BASE <dir> NAMESPACE <ns> FILES <files...>)
# Adds a generated source to <lib> that embeds FILES (paths under BASE) as
# byte arrays; regenerated whenever one of them changes. Each file is padded
# with one NUL byte that is not part of its size.
function(zentora_embed_files)
  cmake_parse_arguments(ARG "" "TARGET;BASE;NAMESPACE" "FILES" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_embedded.cpp")
  string(REPLACE ";" "|" files_arg "${ARG_FILES}")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DBASE=${ARG_BASE}" "-DNAMESPACE=${ARG_NAMESPACE}"
            "-DFILES=${files_arg}" -P "${PROJECT_SOURCE_DIR}/cmake/write-embedded.cmake"
    DEPENDS ${ARG_FILES} "${PROJECT_SOURCE_DIR}/cmake/write-embedded.cmake"
    COMMENT "Embedding ${ARG_TARGET} files"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE "${out}")
endfunction()
