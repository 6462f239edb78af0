# What both Windows toolchain files share; each sets TRN46_TRIPLE,
# TRN46_LLVM_MACHINE and TRN46_MSVC_TARGET first.
find_program(CMAKE_C_COMPILER NAMES ${TRN46_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TRN46_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TRN46_TRIPLE}-windres REQUIRED)
find_program(CMAKE_DLLTOOL NAMES ${TRN46_TRIPLE}-dlltool REQUIRED)
find_program(CMAKE_OBJCOPY NAMES ${TRN46_TRIPLE}-objcopy REQUIRED)
# The import library for MSVC-style linkers, and the host test built with
# clang in MSVC mode and linked by lld-link.
find_program(TRN46_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
find_program(TRN46_CLANG NAMES clang clang-14)
find_program(TRN46_LLD_LINK NAMES lld-link lld-link-14)

set(CMAKE_FIND_ROOT_PATH /usr/${TRN46_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in: the DLLs and programs need no
# MinGW runtime DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

include(${CMAKE_CURRENT_LIST_DIR}/windows-reproducible.cmake)

find_program(TRN46_WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TRN46_WINE})
