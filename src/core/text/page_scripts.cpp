/*
 * Builds each script as a function expression called at once, with its arguments passed through
 * js_string, so quotes or line breaks in an address or id stay inside the literal.
 */
#include "core/text/page_scripts.hpp"

#include "core/text/text.hpp"

namespace noxa::text {

// A falsy answer from __navigate and a throw both fall through to location.assign, which loads the
// address in full.
std::string navigate_script(std::string_view href) {
  return "(function (href) {\n"
         "  try {\n"
         "    var d = window.__NOXA_DESKTOP__;\n"
         "    if (d && d.__navigate && d.__navigate(href)) return;\n"
         "  } catch (e) {}\n"
         "  window.location.assign(href);\n"
         "})(" +
         js_string(href) + ");";
}

std::string theme_script(std::string_view scheme) {
  return "(function (s) {\n"
         "  try {\n"
         "    var d = window.__NOXA_DESKTOP__;\n"
         "    if (d && d.__theme) d.__theme(s);\n"
         "  } catch (e) {}\n"
         "})(" +
         js_string(scheme) + ");";
}

// A throwing handler also yields false, while a handler that returns nothing yields undefined.
std::string call_action_script(std::string_view call_id, std::string_view action) {
  return "(function (id, action) {\n"
         "  try {\n"
         "    var d = window.__NOXA_DESKTOP__;\n"
         "    if (d && d.__callAction) return d.__callAction(id, action);\n"
         "  } catch (e) {}\n"
         "  return false;\n"
         "})(" +
         js_string(call_id) + ", " + js_string(action) + ");";
}

}  // namespace noxa::text
