# Checks one catalogue against the sources (run by CTest):
# - msgcmp: every message the sources mark (extracted afresh by xgettext)
#   has a translation in PO;
# - msgfmt --check --statistics: the catalogue compiles, its formats agree
#   with their originals, and it has no untranslated or fuzzy message.
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${XGETTEXT} ${XGETTEXT_ARGS} -o ${WORK}/messages.pot ${SOURCES}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "xgettext failed: ${err}")
endif()
execute_process(COMMAND ${MSGCMP} ${PO} ${WORK}/messages.pot
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "messages of the sources missing from ${PO}:\n${err}")
endif()
execute_process(COMMAND ${MSGFMT} --check --statistics -o ${WORK}/messages.mo ${PO}
  RESULT_VARIABLE rc ERROR_VARIABLE stats OUTPUT_VARIABLE out)
string(APPEND stats "${out}")
message(STATUS "${PO}: ${stats}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "msgfmt --check failed:\n${stats}")
endif()
if(stats MATCHES "untranslated" OR stats MATCHES "fuzzy")
  message(FATAL_ERROR "${PO} is not fully translated: ${stats}")
endif()
