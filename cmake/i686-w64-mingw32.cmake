# Cross-building for 32-bit Windows with Debian's MinGW-w64 compilers, in
# their posix thread model, and testing the result under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)

set(TRN46_TRIPLE i686-w64-mingw32)
# The machine of the import library for MSVC-style linkers, and the target
# of the host test built with clang in MSVC mode.
set(TRN46_LLVM_MACHINE i386)
set(TRN46_MSVC_TARGET i686-pc-windows-msvc)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
