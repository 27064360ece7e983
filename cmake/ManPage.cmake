# Writes a short manual page from a program's --help:
# cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DVERSION=v -DOUT=file.1 -P ManPage.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help ERROR_VARIABLE help_err RESULT_VARIABLE rc
                TIMEOUT 20)
if(NOT help)
  set(help "${help_err}")
endif()
# roff: backslashes doubled, lines starting with . or ' protected.
string(REPLACE "\\" "\\\\" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(TOUPPER "${NAME}" upper)
file(WRITE ${OUT} ".TH ${upper} 1 \"\" \"Lumafon ${VERSION}\" \"Lumafon\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH SYNOPSIS
.B ${NAME}
[\\fIOPTIONS\\fR]
.SH DESCRIPTION
The options and commands as
.B ${NAME} --help
prints them:
.PP
.nf
${help}
.fi
.SH SEE ALSO
The README of the Lumafon suite.
")
