# Runs an example program on a DER certificate in a fresh working directory
# and checks the PEM file it writes against the expected text:
#   cmake -DPROGRAM=... [-DLAUNCHER=...] -DINPUT=cert.der -DWORK=dir
#         [-DEXPECTED=cert.pem] -P run-example.cmake
# Without EXPECTED, the expected text is what `openssl x509 -inform DER` writes.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(NOT EXPECTED)
    set(EXPECTED ${WORK}/expected.pem)
    execute_process(COMMAND openssl x509 -inform DER -in ${INPUT} -out ${EXPECTED} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "openssl x509 failed: ${status}")
    endif()
endif()

execute_process(COMMAND ${LAUNCHER} ${PROGRAM} ${INPUT} ${WORK}/out.pem
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} exited with ${status}")
endif()
file(READ ${WORK}/out.pem written)
file(READ ${EXPECTED} expected)
if(NOT written STREQUAL expected)
    message(FATAL_ERROR "${WORK}/out.pem is not the text of ${EXPECTED}")
endif()
file(GLOB left ${WORK}/TRN46*)
if(left)
    message(FATAL_ERROR "working files left behind: ${left}")
endif()
message(STATUS "${PROGRAM}: the expected PEM text")
