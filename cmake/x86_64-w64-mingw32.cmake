# Cross-building for 64-bit Windows with Debian's MinGW-w64 compilers, in
# their posix thread model, and testing the result under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(TRN46_TRIPLE x86_64-w64-mingw32)
# The machine of the import library for MSVC-style linkers, and the target
# of the host test built with clang in MSVC mode.
set(TRN46_LLVM_MACHINE i386:x86-64)
set(TRN46_MSVC_TARGET x86_64-pc-windows-msvc)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
