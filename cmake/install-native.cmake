# What `cmake --install` puts under the prefix natively, for host developers:
#   include/trn46ce.h, include/trn46ce_version.h
#   lib/libTRN46CE.so.1.2.0 (and .so.1, .so), lib/libTRN46SL.so.1.2.0 (and .so.1, .so)
#   lib/pkgconfig/trn46ce.pc
#   lib/cmake/TRN46CE/: TRN46CEConfig.cmake, its version file and the imported targets
# The libraries keep their RUNPATH $ORIGIN: TRN46CE finds TRN46SL beside it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TRN46CE_KIT_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(TRN46CE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TRN46CE)

install(TARGETS TRN46CE TRN46SL EXPORT TRN46CETargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/trn46ce.h ${PROJECT_SOURCE_DIR}/include/trn46ce_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# find_package(TRN46CE CONFIG) gives TRN46CE::TRN46CE (TRN46CE::TRN46SL comes
# along as what it needs at run time).
install(EXPORT TRN46CETargets NAMESPACE TRN46CE:: DESTINATION ${TRN46CE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TRN46CEConfig.cmake.in
    ${PROJECT_BINARY_DIR}/kit/TRN46CEConfig.cmake INSTALL_DESTINATION ${TRN46CE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kit/TRN46CEConfigVersion.cmake
    VERSION ${TRN46CE_KIT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kit/TRN46CEConfig.cmake ${PROJECT_BINARY_DIR}/kit/TRN46CEConfigVersion.cmake
        DESTINATION ${TRN46CE_CMAKE_DIR})

# pkg-config: the paths are taken from where the .pc file lies, so that the
# kit works under whatever prefix it is installed.
file(RELATIVE_PATH TRN46CE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TRN46CE_PC_TO_PREFIX "${TRN46CE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/trn46ce.pc.in ${PROJECT_BINARY_DIR}/kit/trn46ce.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kit/trn46ce.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
