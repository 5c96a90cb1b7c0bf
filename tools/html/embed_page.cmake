# Builds the page template of `vlftool convert ... OUT.html` from its source
# files: the style and the script are placed into page.html, and the result is
# split at @LANG@ and @DATA@ into three raw string literals that
# html_export.cpp writes around the page's language attribute and the film
# list's data.
#
#   cmake -DSOURCE_DIR=<tools/html> -DOUTPUT=<generated .cpp> -P embed_page.cmake
file(READ ${SOURCE_DIR}/page.html page)
file(READ ${SOURCE_DIR}/page.css style)
file(READ ${SOURCE_DIR}/page.js script)

# The delimiter of the raw string literals; a source holding it would end the
# literal early.
set(delimiter "vesk_page")
foreach(part page style script)
  string(FIND "${${part}}" ")${delimiter}\"" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${part} holds the raw string delimiter )${delimiter}\"")
  endif()
endforeach()

foreach(marker @STYLE@ @SCRIPT@ @LANG@ @DATA@)
  string(FIND "${page}" "${marker}" first)
  string(FIND "${page}" "${marker}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "page.html must hold ${marker} exactly once")
  endif()
endforeach()
foreach(marker @STYLE@ @SCRIPT@ @LANG@ @DATA@)
  foreach(part style script)
    string(FIND "${${part}}" "${marker}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "page.${part} must not hold the marker ${marker}")
    endif()
  endforeach()
endforeach()

string(REPLACE "@STYLE@" "${style}" page "${page}")
string(REPLACE "@SCRIPT@" "${script}" page "${page}")
string(FIND "${page}" "@LANG@" lang_at)
string(FIND "${page}" "@DATA@" at)
if(NOT lang_at LESS at)
  message(FATAL_ERROR "page.html must hold @LANG@ before @DATA@")
endif()
string(SUBSTRING "${page}" 0 ${lang_at} before_lang)
math(EXPR lang_end "${lang_at} + 6")
math(EXPR between_length "${at} - ${lang_end}")
string(SUBSTRING "${page}" ${lang_end} ${between_length} before)
math(EXPR after_start "${at} + 6")
string(SUBSTRING "${page}" ${after_start} -1 after)

file(WRITE ${OUTPUT}.tmp
"// Generated from tools/html/page.html, page.css and page.js by embed_page.cmake.
#include <string_view>

namespace vlftool::page {

extern const std::string_view kBeforeLang;
extern const std::string_view kBeforeData;
extern const std::string_view kAfterData;

const std::string_view kBeforeLang = R\"${delimiter}(${before_lang})${delimiter}\";
const std::string_view kBeforeData = R\"${delimiter}(${before})${delimiter}\";
const std::string_view kAfterData = R\"${delimiter}(${after})${delimiter}\";

}  // namespace vlftool::page
")
# Rewritten only on change, so that an unchanged page recompiles nothing.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
