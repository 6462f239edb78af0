# The same bytes from every build of one commit, wherever it is built: no
# build folder in the debug information or in __FILE__, and no time stamp in
# the linked files' headers. Read by the Windows toolchain files.
foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_INIT
        "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/trn46 -ffile-prefix-map=${CMAKE_BINARY_DIR}=/trn46/build")
endforeach()
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
