/*
 * The version of TRN46CE, included by trn46ce.h. CMake writes this file from
 * the project's version, the one place where it is set and from which the
 * libraries' version records take it too.
 */
#ifndef TRN46CE_VERSION_H
#define TRN46CE_VERSION_H

#define TRN46CE_VERSION_MAJOR 1
#define TRN46CE_VERSION_MINOR 2
#define TRN46CE_VERSION_PATCH 0
#define TRN46CE_VERSION_STRING "1.2.0"

#endif /* TRN46CE_VERSION_H */
