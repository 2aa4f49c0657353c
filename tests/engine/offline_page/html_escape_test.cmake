# The offline page's build settings are escaped before they enter its markup.
#   cmake -DROOT=<source root> -P html_escape_test.cmake
include(${ROOT}/shell-page/HtmlEscape.cmake)

function(expect_escaped text expected)
  noxa_html_escape(actual "${text}")
  if(NOT actual STREQUAL expected)
    message(SEND_ERROR "escaping [${text}] gave [${actual}], expected [${expected}]")
  endif()
endfunction()

expect_escaped("The Koven experience, on your desktop." "The Koven experience, on your desktop.")
expect_escaped("© NOXA — “quoted”" "© NOXA — “quoted”")
expect_escaped("</p><script>alert(1)</script>" "&lt;/p&gt;&lt;script&gt;alert(1)&lt;/script&gt;")
expect_escaped("Tom & Jerry &amp;" "Tom &amp; Jerry &amp;amp;")
expect_escaped("say \"hi\" and 'bye'" "say &quot;hi&quot; and &#39;bye&#39;")
