# noxa_html_escape(<output variable> <text>)
# Build settings are product text, not markup: the offline page's tagline, brand line and
# rights notice are escaped before they enter the page, so a setting can never add markup
# or script to it.
function(noxa_html_escape output_variable text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  string(REPLACE "'" "&#39;" text "${text}")
  set(${output_variable} "${text}" PARENT_SCOPE)
endfunction()
