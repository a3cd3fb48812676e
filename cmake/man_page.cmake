# Fills in the strings of the man page that say where the tables are:
#     cmake -DMAN_IN=PAGE -DMAN_OUT=PAGE -DMAN_TABLES=DIR [-DMAN_SEARCHED=ROFF]
#           [-DMAN_FILES=ROFF] [-DMAN_SEPARATOR=ROFF] -P cmake/man_page.cmake
# MAN_TABLES: the folder of the tables (Td). MAN_SEARCHED: where --table
# NAME looks after MORVEX_TABLE_PATH (Tw); MAN_FILES: what stands before a
# table's name under FILES (Tf); MAN_SEPARATOR: what separates the folders
# of MORVEX_TABLE_PATH (Ps). Each left out keeps the page's own, which it
# words from MAN_TABLES. Also include()d with these variables set.
foreach(var IN ITEMS MAN_IN MAN_OUT MAN_TABLES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man_page.cmake: ${var} is not set")
  endif()
endforeach()
file(READ "${MAN_IN}" morvex_page)
# string(REPLACE) takes the roff's backslashes as they are.
function(morvex_page_string name value)
  string(REGEX MATCH "\n\\.ds ${name} [^\n]*" old "${morvex_page}")
  if(old STREQUAL "")
    message(FATAL_ERROR "man_page.cmake: ${MAN_IN} defines no string ${name}")
  endif()
  string(REPLACE "${old}" "\n.ds ${name} ${value}" page "${morvex_page}")
  set(morvex_page "${page}" PARENT_SCOPE)
endfunction()
morvex_page_string(Td "${MAN_TABLES}")
foreach(pair IN ITEMS "Tw;MAN_SEARCHED" "Tf;MAN_FILES" "Ps;MAN_SEPARATOR")
  list(GET pair 0 name)
  list(GET pair 1 var)
  if(DEFINED ${var})
    morvex_page_string(${name} "${${var}}")
  endif()
endforeach()
file(WRITE "${MAN_OUT}" "${morvex_page}")
