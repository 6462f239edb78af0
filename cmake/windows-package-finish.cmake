# Finishes the Windows package folder once its files are installed (run by
# cmake --install and cpack): writes SHA256SUMS of the files in it when
# TRN46_PACKAGE_SUMS is set, and gives every file and folder in it the time
# TRN46_PACKAGE_EPOCH, so that a ZIP of it has the same bytes from every
# build of one commit.
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TRN46_PACKAGE_TOP}")
if(TRN46_PACKAGE_SUMS)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${folder}" "${folder}/*")
    list(FILTER files EXCLUDE REGEX "^SHA256SUMS$|[.]debug$")
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
        file(SHA256 "${folder}/${file}" sum)
        string(APPEND sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE "${folder}/SHA256SUMS" "${sums}")
endif()
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${folder}/*")
execute_process(COMMAND touch -h -d @${TRN46_PACKAGE_EPOCH} "${folder}" ${entries}
                COMMAND_ERROR_IS_FATAL ANY)
