# include/trn46ce_version.h: the public header's version macros, written from
# the project's version. It is written into include/, beside trn46ce.h, so
# that the folder is complete for every build that takes it as it is (hosts,
# the packages). It is kept in the repository: CMake rewrites it when the
# project's version changes, and it is committed along with that change.
configure_file(${PROJECT_SOURCE_DIR}/include/trn46ce_version.h.in
               ${PROJECT_SOURCE_DIR}/include/trn46ce_version.h @ONLY)
