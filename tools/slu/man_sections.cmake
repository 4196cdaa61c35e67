# Writes help2man's include file of the COMMANDS section: a subsection of
# each command of slu, and of each command of a command (load SLOT sense),
# with the command's help as 'slu help COMMAND' prints it.
#   cmake -DSLU_TOOL=path/to/slu -DOUTPUT=slu-commands.h2m -P man_sections.cmake

if(NOT SLU_TOOL OR NOT OUTPUT)
  message(FATAL_ERROR "man_sections.cmake: set SLU_TOOL and OUTPUT")
endif()

# The help of `slu help WORDS...` in HELP_VAR; a failure stops the build.
function(slu_help words help_var)
  execute_process(COMMAND ${SLU_TOOL} help ${words} RESULT_VARIABLE status OUTPUT_VARIABLE help
                  ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "slu help ${words} failed (${status}): ${error}")
  endif()
  set(${help_var} "${help}" PARENT_SCOPE)
endfunction()

# The commands listed under "Commands:" in a help text.
function(slu_commands help names_var)
  set(names "")
  string(FIND "${help}" "\nCommands:\n" at)
  if(at GREATER -1)
    string(SUBSTRING "${help}" ${at} -1 rest)
    string(SUBSTRING "${rest}" 11 -1 rest)
    string(FIND "${rest}" "\n\n" end)
    if(end GREATER -1)
      string(SUBSTRING "${rest}" 0 ${end} rest)
    endif()
    string(REGEX MATCHALL "(^|\n)  [a-z][a-z0-9-]*" found "${rest}")
    foreach(entry IN LISTS found)
      string(STRIP "${entry}" name)
      list(APPEND names ${name})
    endforeach()
  endif()
  set(${names_var} "${names}" PARENT_SCOPE)
endfunction()

# A help text as roff that shows it as it is: backslashes escaped, and no
# line taken for a request.
function(slu_roff text out_var)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

set(page "Made from 'slu help COMMAND' when slu is built.\n[COMMANDS]\n")
string(APPEND page "Each command's help, as 'slu help COMMAND' prints it. Commands marked * change the unit.\n")

function(slu_section words title)
  slu_help("${words}" help)
  slu_roff("${help}" roff)
  string(APPEND page ".SS \"${title}\"\n.nf\n${roff}.fi\n")
  set(page "${page}" PARENT_SCOPE)
endfunction()

slu_help("" top)
slu_commands("${top}" commands)
if(NOT commands)
  message(FATAL_ERROR "slu help lists no commands")
endif()
foreach(command IN LISTS commands)
  slu_section("${command}" "slu ${command}")
  slu_help("${command}" help)
  slu_commands("${help}" actions)
  foreach(action IN LISTS actions)
    slu_section("${command};${action}" "slu ${command} SLOT ${action}")
  endforeach()
endforeach()

file(WRITE ${OUTPUT} "${page}")
