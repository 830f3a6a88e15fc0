# llama.cpp first: its ggml is the one ggml of the process; whisper.cpp then finds the ggml target and
# reuses it. Both come from scripts/fetch-deps.sh and are built only as far as our targets need.
set(_llama "${PARLAVINE_DEPS_DIR}/llama.cpp")
set(_whisper "${PARLAVINE_DEPS_DIR}/whisper.cpp")
if(NOT EXISTS "${_llama}/CMakeLists.txt" OR NOT EXISTS "${_whisper}/CMakeLists.txt")
  message(FATAL_ERROR "Engine sources missing in ${PARLAVINE_DEPS_DIR}: run scripts/fetch-deps.sh")
endif()

set(BUILD_SHARED_LIBS ON CACHE BOOL "" FORCE)
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE) # the launcher above already wraps every compile
set(LLAMA_OPENSSL OFF CACHE BOOL "" FORCE)
set(LLAMA_CURL OFF CACHE BOOL "" FORCE)
set(LLAMA_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(LLAMA_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
set(LLAMA_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(LLAMA_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(LLAMA_BUILD_COMMON OFF CACHE BOOL "" FORCE)
set(LLAMA_BUILD_APP OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES ON CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_FFMPEG OFF CACHE BOOL "" FORCE)

add_subdirectory("${_llama}" "${CMAKE_BINARY_DIR}/engines/llama.cpp" EXCLUDE_FROM_ALL SYSTEM)
add_subdirectory("${_whisper}" "${CMAKE_BINARY_DIR}/engines/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)

# whisper-cli sits in the resources folder "whisper-engine" next to the program.
set_target_properties(whisper-cli PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin/whisper-engine"
                                             INSTALL_RPATH "$ORIGIN/../../lib")
add_custom_target(engines ALL DEPENDS llama whisper whisper-cli)
# The install folder: bin/parlavine, bin/whisper-engine/whisper-cli (and the dictation's whisper-warm, built
# in src/transcription), lib/ with the engines' shared libraries, licenses/ with the engines' licence texts.
install(TARGETS whisper-cli RUNTIME DESTINATION bin/whisper-engine)
install(TARGETS llama whisper ggml ggml-base ggml-cpu LIBRARY DESTINATION lib NAMELINK_SKIP
        PUBLIC_HEADER DESTINATION include EXCLUDE_FROM_ALL)
install(FILES "${_llama}/LICENSE" DESTINATION licenses RENAME llama.cpp.txt)
install(FILES "${_whisper}/LICENSE" DESTINATION licenses RENAME whisper.cpp.txt)
set(PARLAVINE_LLAMA_SRC "${_llama}" CACHE INTERNAL "")
set(PARLAVINE_WHISPER_SRC "${_whisper}" CACHE INTERNAL "")
set(PARLAVINE_SILERO_ONNX "${PARLAVINE_DEPS_DIR}/silero-vad/silero_vad_16k_op15.onnx" CACHE INTERNAL "")
