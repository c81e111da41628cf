# Writes the manual page of mensurex-expr with help2man: the page is the
# tool's --help, each verb's own --help as a section of its own, and the
# few lines of mensurex-expr.h2m. Run with cmake -P and
#   -DTOOL=... -DHELP2MAN=... -DINCLUDE=... -DVERBS_INCLUDE=... -DOUTPUT=...
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed")
endif()

# The verbs are the lines of the help that start with two blanks and a
# lower-case word (their summaries are indented further, options start
# with "-").
string(REGEX MATCHALL "\n  [a-z]+ " verb_lines "${help}")
set(section "[VERBS]\n")
foreach(line IN LISTS verb_lines)
  string(STRIP "${line}" verb)
  execute_process(COMMAND ${TOOL} ${verb} --help OUTPUT_VARIABLE verb_help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${verb} --help failed")
  endif()
  # roff: backslashes and minus signs escaped, no line may start with a dot.
  string(REPLACE "\\" "\\e" verb_help "${verb_help}")
  string(REPLACE "-" "\\-" verb_help "${verb_help}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" verb_help "${verb_help}")
  # The first line is the usage, the second the summary.
  string(REGEX REPLACE "^[Uu]sage: mensurex\\\\-expr \\[OPTION\\]\\.\\.\\. ([^\n]*)\n([^\n]*)\n\n?"
         ".SS \"\\1\"\n\\2\n.PP\n.nf\n" verb_help "${verb_help}")
  string(APPEND section "${verb_help}.fi\n")
endforeach()
file(WRITE ${VERBS_INCLUDE} "${section}")

execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1
                        --include=${INCLUDE} --include=${VERBS_INCLUDE} --output=${OUTPUT} ${TOOL}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${TOOL}")
endif()
