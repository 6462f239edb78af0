# The Windows package: one folder, TRN46CE-<version>-win32 (win64 for a 64-bit
# build), laid out by cmake --install, or zipped by cpack together with a
# second ZIP, TRN46CE-<version>-win32-debug (win64-debug), that holds the
# debug information of its DLLs and program.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(windows_arch x64)
    set(other_windows_arch x86)
    set(package_suffix win64)
else()
    set(windows_arch x86)
    set(other_windows_arch x64)
    set(package_suffix win32)
endif()
set(TRN46_PACKAGE
    TRN46CE-${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}-${package_suffix})
set(top ${TRN46_PACKAGE})

# What was built into libcrypto, as scripts/build-libcrypto-windows.sh wrote
# it down: for the package's README, and for the front end to show
# (TRN46_OPENSSL_SOURCE in generated/trn46_openssl.h).
set(info_file ${TRN46_LIBCRYPTO_DIR}/BUILD-INFO)
if(NOT EXISTS ${info_file} OR NOT EXISTS ${TRN46_LIBCRYPTO_DIR}/LICENSE.txt)
    message(FATAL_ERROR "'${TRN46_LIBCRYPTO_DIR}' is an older libcrypto build: run scripts/build-libcrypto-windows.sh")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${info_file})
file(STRINGS ${info_file} info)
foreach(line IN LISTS info)
    if(line MATCHES "^openssl_version=(.*)")
        set(TRN46_OPENSSL_VERSION ${CMAKE_MATCH_1})
    elseif(line MATCHES "^source=(.*)")
        set(TRN46_OPENSSL_SOURCE ${CMAKE_MATCH_1})
    elseif(line MATCHES "^source_sha256=(.*)")
        set(TRN46_OPENSSL_SOURCE_SHA256 ${CMAKE_MATCH_1})
    elseif(line MATCHES "^configure=(.*)")
        set(TRN46_OPENSSL_CONFIGURE ${CMAKE_MATCH_1})
    elseif(line MATCHES "^patch=([^ ]*) (.*)")
        list(APPEND patch_lines "${CMAKE_MATCH_1}\n    SHA-256 ${CMAKE_MATCH_2}")
    endif()
endforeach()
# The project's patches of that source, for the README: each one's name,
# and its SHA-256 on the line below.
list(JOIN patch_lines "\n    " TRN46_OPENSSL_PATCH_LINES)
if(NOT TRN46_OPENSSL_SOURCE_SHA256)
    message(FATAL_ERROR "'${TRN46_LIBCRYPTO_DIR}' is an older libcrypto build: run scripts/build-libcrypto-windows.sh")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/trn46_openssl.h CONTENT [[
/* The source of the libcrypto linked into TRN46SL.dll and its Configure
 * options. Made by CMake from the libcrypto build's record. */
#define TRN46_OPENSSL_SOURCE "@TRN46_OPENSSL_SOURCE@, SHA-256 @TRN46_OPENSSL_SOURCE_SHA256@"
#define TRN46_OPENSSL_CONFIGURE "@TRN46_OPENSSL_CONFIGURE@"
]] @ONLY)
# package/README.txt is the README of both packages: a line that starts with
# [x86] or [x64] is in that one alone, without the mark.
set(readme_source ${PROJECT_SOURCE_DIR}/package/README.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme_source})
file(READ ${readme_source} readme)
string(REGEX REPLACE "\n\\[${other_windows_arch}\\][^\n]*" "" readme "${readme}")
string(REGEX REPLACE "\n\\[${windows_arch}\\] ?" "\n" readme "${readme}")
# The Configure options, one to a line from the second on, to fit the
# README's lines.
string(REPLACE " --" "\n        --" TRN46_OPENSSL_CONFIGURE_LINES "${TRN46_OPENSSL_CONFIGURE}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/README.txt CONTENT "${readme}" @ONLY)

# The import library for MSVC-style linkers (link.exe, lld-link), beside
# MinGW's libTRN46CE.dll.a. -k: a host's reference to QVIKE_DerToPem@16
# imports the plain name QVIKE_DerToPem that the DLL exports.
set(msvc_import_library ${PROJECT_BINARY_DIR}/TRN46CE.lib)
add_custom_command(TARGET TRN46CE POST_BUILD
    COMMAND ${TRN46_LLVM_DLLTOOL} -m ${TRN46_LLVM_MACHINE} -k -d ${TRN46CE_DEF}
            -D TRN46CE.dll -l ${msvc_import_library}
    VERBATIM)

# Authenticode signatures of the shipped DLLs and program (SHA-256), made
# by osslsigncode with the certificate and key of a vendor's PKCS#12 file,
# whose password it reads from a file: scripts/make-windows-zips.sh --sign.
# Unsigned while TRN46_SIGN_PKCS12 is empty.
set(TRN46_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file with the code-signing certificate and key (empty: unsigned)")
set(TRN46_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File whose first line is the password of TRN46_SIGN_PKCS12")
set(TRN46_SIGN_TIMESTAMP "" CACHE STRING "Address of an RFC 3161 time-stamping service for the signatures")
set(sign_commands)
set(sign_depends)
if(TRN46_SIGN_PKCS12)
    if(NOT TRN46_SIGN_PASSWORD_FILE)
        message(FATAL_ERROR "TRN46_SIGN_PKCS12 needs TRN46_SIGN_PASSWORD_FILE, the file that holds its password")
    endif()
    find_program(TRN46_OSSLSIGNCODE osslsigncode REQUIRED)
    set(timestamp)
    if(TRN46_SIGN_TIMESTAMP)
        set(timestamp -ts ${TRN46_SIGN_TIMESTAMP})
    endif()
    set(sign_depends ${TRN46_SIGN_PKCS12} ${TRN46_SIGN_PASSWORD_FILE})
endif()

# The shipped DLLs and program: stripped copies, each with a debug link
# (name and checksum) to the file that keeps its debug information, and
# signed when asked for. objcopy writes a time stamp into the files it
# makes: 0, as the linker does.
set(stripped ${PROJECT_BINARY_DIR}/stripped)
file(MAKE_DIRECTORY ${stripped})
set(shipped)
foreach(target TRN46CE TRN46SL trn46ce)
    if(target STREQUAL trn46ce)
        set(name trn46ce.exe)
    else()
        set(name ${target}.dll)
    endif()
    if(TRN46_SIGN_PKCS12)
        # osslsigncode writes no file over an existing one: one that a
        # stopped run left is removed first.
        set(sign_commands
            COMMAND ${CMAKE_COMMAND} -E rm -f ${name}.signed
            COMMAND ${TRN46_OSSLSIGNCODE} sign -pkcs12 ${TRN46_SIGN_PKCS12} -readpass ${TRN46_SIGN_PASSWORD_FILE}
                    -h sha256 -n ${PROJECT_DESCRIPTION} ${timestamp} -in ${name} -out ${name}.signed
            COMMAND ${CMAKE_COMMAND} -E rename ${name}.signed ${name})
    endif()
    add_custom_command(OUTPUT ${stripped}/${name} ${stripped}/${name}.debug
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
                ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${name}.debug
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
                ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${name}.debug $<TARGET_FILE:${target}> ${name}
        ${sign_commands}
        WORKING_DIRECTORY ${stripped}
        DEPENDS ${target} ${sign_depends}
        VERBATIM)
    list(APPEND shipped ${stripped}/${name})
endforeach()
add_custom_target(stripped_binaries ALL DEPENDS ${shipped})

install(PROGRAMS ${shipped} DESTINATION ${top}/bin COMPONENT runtime)
install(FILES include/trn46ce.h DESTINATION ${top}/include COMPONENT runtime)
install(FILES ${msvc_import_library} $<TARGET_LINKER_FILE:TRN46CE> ${TRN46CE_DEF}
        DESTINATION ${top}/lib COMPONENT runtime)
install(FILES ${PROJECT_BINARY_DIR}/package/README.txt LICENSE DESTINATION ${top} COMPONENT runtime)
# The licences of what is linked in: OpenSSL's from the source that was
# built, and those of the MinGW-w64 runtime and winpthreads, and of libgcc and
# libstdc++ (GPL with the GCC Runtime Library Exception), from the copyright
# files of Debian's packages that hold them.
install(FILES ${TRN46_LIBCRYPTO_DIR}/LICENSE.txt DESTINATION ${top}/licenses
        RENAME OpenSSL-LICENSE.txt COMPONENT runtime)
install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION ${top}/licenses
        RENAME mingw-w64-runtime-and-winpthreads.txt COMPONENT runtime)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION ${top}/licenses
        RENAME gcc-runtime-libgcc-libstdc++.txt COMPONENT runtime)
install(FILES LICENSE DESTINATION ${top}/licenses RENAME TRN46CE-LICENSE.txt COMPONENT runtime)

install(FILES ${stripped}/TRN46CE.dll.debug ${stripped}/TRN46SL.dll.debug ${stripped}/trn46ce.exe.debug
        DESTINATION ${top}/bin COMPONENT debug)

# Last, after every install rule of the project (also those that come after
# this file): SHA256SUMS of every file in the folder, then one time for every
# file and folder (SOURCE_DATE_EPOCH, else the commit's), so that the ZIPs
# come out the same from every build of one commit.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(TRN46_PACKAGE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE TRN46_PACKAGE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
        set(TRN46_PACKAGE_EPOCH 0)
    endif()
endif()
set(TRN46_PACKAGE_FINISH ${CMAKE_CURRENT_LIST_DIR}/windows-package-finish.cmake)
function(trn46_finish_windows_package)
    foreach(component runtime debug)
        if(component STREQUAL runtime)
            set(sums ON)
        else()
            set(sums OFF)
        endif()
        install(CODE "set(TRN46_PACKAGE_TOP \"${TRN46_PACKAGE}\")
set(TRN46_PACKAGE_EPOCH ${TRN46_PACKAGE_EPOCH})
set(TRN46_PACKAGE_SUMS ${sums})" COMPONENT ${component})
        install(SCRIPT ${TRN46_PACKAGE_FINISH} COMPONENT ${component})
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL trn46_finish_windows_package)

# cpack writes the access and change times of each file into the ZIPs as
# well, which are the build's own, unless SOURCE_DATE_EPOCH is set: then it
# writes that. Set for cpack, so that its ZIPs have the same bytes from every
# build of one commit, whether the variable was set or not.
set(cpack_epoch ${PROJECT_BINARY_DIR}/generated/cpack-epoch.cmake)
file(CONFIGURE OUTPUT ${cpack_epoch} CONTENT "set(ENV{SOURCE_DATE_EPOCH} ${TRN46_PACKAGE_EPOCH})\n")
set(CPACK_PROJECT_CONFIG_FILE ${cpack_epoch})
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME TRN46CE)
set(CPACK_PACKAGE_FILE_NAME ${TRN46_PACKAGE})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime debug)
set(CPACK_ARCHIVE_RUNTIME_FILE_NAME ${TRN46_PACKAGE})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${TRN46_PACKAGE}-debug)
include(CPack)
