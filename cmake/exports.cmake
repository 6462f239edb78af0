# The export files of both libraries, made from the one table res/exports.txt.
#
# trn46_export_files(LIBRARY DEF_VAR MAP_VAR [UP_TO ORDINAL]): writes, under
# the build's generated/ folder, LIBRARY's Windows export definitions (for
# the architecture being built: stdcall names with their @N on 32-bit, plain
# names on 64-bit; NONAME for an entry exported by ordinal only) and its
# native version script, and sets DEF_VAR and MAP_VAR to their paths. UP_TO
# keeps the entries up to that ordinal only (a runner of an older release,
# for the tests).
#
# Besides, generated/trn46_export_table.h holds the table as X-macros,
# TRN46CE_EXPORT_TABLE(X) and TRN46SL_EXPORT_TABLE(X), each entry
# X(name, ordinal, argumentBytes, byName), for the tests and the front end.
set(TRN46_EXPORT_TABLE ${CMAKE_CURRENT_LIST_DIR}/../res/exports.txt)
get_filename_component(TRN46_EXPORT_TABLE ${TRN46_EXPORT_TABLE} ABSOLUTE)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TRN46_EXPORT_TABLE})

# Writes a file only when its text changed, so that what depends on it is
# not made again at every configure.
function(trn46_write_if_changed path text)
    file(WRITE ${path}.new "${text}")
    configure_file(${path}.new ${path} COPYONLY)
    file(REMOVE ${path}.new)
endfunction()

# The entries of one library, each as "ordinal;name;bytes;exported;what".
function(trn46_export_entries library out_var)
    file(STRINGS ${TRN46_EXPORT_TABLE} lines REGEX "^${library} ")
    set(entries)
    set(expected 1)
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^${library} +([0-9]+) +([A-Za-z_][A-Za-z0-9_]*) +([0-9]+) +(by-name|ordinal-only) +(.+)$")
            message(FATAL_ERROR "res/exports.txt: a line that does not read as an export: ${line}")
        endif()
        if(NOT CMAKE_MATCH_1 EQUAL expected)
            message(FATAL_ERROR "res/exports.txt: ${library}'s ordinals must run 1, 2, 3... in order: ${line}")
        endif()
        math(EXPR expected "${expected} + 1")
        list(APPEND entries "${CMAKE_MATCH_1}\;${CMAKE_MATCH_2}\;${CMAKE_MATCH_3}\;${CMAKE_MATCH_4}\;${CMAKE_MATCH_5}")
    endforeach()
    if(NOT entries)
        message(FATAL_ERROR "res/exports.txt: no export of ${library}")
    endif()
    set(${out_var} "${entries}" PARENT_SCOPE)
endfunction()

function(trn46_export_files library def_var map_var)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "UP_TO" "")
    trn46_export_entries(${library} entries)
    set(suffix "")
    if(arg_UP_TO)
        set(suffix "-${arg_UP_TO}")
    endif()
    set(def "; ${library}.dll: made by the build from res/exports.txt.\nLIBRARY \"${library}.dll\"\nEXPORTS\n")
    set(map "/* ${library}: made by the build from res/exports.txt. Exactly these are exported. */\n{\n    global:\n")
    foreach(entry IN LISTS entries)
        list(GET entry 0 ordinal)
        list(GET entry 1 name)
        list(GET entry 2 bytes)
        list(GET entry 3 exported)
        list(GET entry 4 what)
        if(arg_UP_TO AND ordinal GREATER arg_UP_TO)
            break()
        endif()
        set(decorated ${name})
        if(CMAKE_SIZEOF_VOID_P EQUAL 4)
            set(decorated "${name}@${bytes}")
        endif()
        set(noname "")
        if(exported STREQUAL "ordinal-only")
            set(noname " NONAME")
        endif()
        string(APPEND def "    ; ${what}\n    ${decorated} @${ordinal}${noname}\n")
        string(APPEND map "        ${name};\n")
    endforeach()
    string(APPEND map "    local:\n        *;\n};\n")
    set(folder ${PROJECT_BINARY_DIR}/generated/exports${suffix})
    trn46_write_if_changed(${folder}/${library}.def "${def}")
    trn46_write_if_changed(${folder}/${library}.map "${map}")
    set(${def_var} ${folder}/${library}.def PARENT_SCOPE)
    set(${map_var} ${folder}/${library}.map PARENT_SCOPE)
endfunction()

# The X-macro header.
set(header "/* The exports of both libraries: made by the build from res/exports.txt. */\n#pragma once\n")
foreach(library TRN46CE TRN46SL)
    trn46_export_entries(${library} entries)
    string(APPEND header "\n/* X(name, ordinal, argumentBytes, byName) for each export of ${library}. */\n")
    string(APPEND header "#define ${library}_EXPORT_TABLE(X)")
    foreach(entry IN LISTS entries)
        list(GET entry 0 ordinal)
        list(GET entry 1 name)
        list(GET entry 2 bytes)
        list(GET entry 3 exported)
        set(byName 1)
        if(exported STREQUAL "ordinal-only")
            set(byName 0)
        endif()
        string(APPEND header " \\\n    X(${name}, ${ordinal}, ${bytes}, ${byName})")
    endforeach()
    string(APPEND header "\n")
endforeach()
trn46_write_if_changed(${PROJECT_BINARY_DIR}/generated/trn46_export_table.h "${header}")
set(TRN46_EXPORT_TABLE_DIR ${PROJECT_BINARY_DIR}/generated)
