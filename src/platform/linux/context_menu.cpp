/*
 * Rebuilds the engine's context menu in place for a single-window application. Items that would
 * open another window are removed first, through submenus as well; the remaining top-level items
 * are then walked in order, and each is kept, replaced by the window's own version or left out.
 * The result is gathered in a separate list, cleared of stray separators and only then put back
 * into the emptied menu. Items are held by reference throughout, so they survive being taken out
 * of the menu.
 */
#include "platform/linux/context_menu.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/glib_handles.hpp"

namespace noxa::platform {
namespace {

using Item = ObjectPtr<WebKitContextMenuItem>;

// The plain "Open Link" action is deliberately not in this list: fit_context_menu needs to meet
// it, as it marks the place for the browser item.
bool opens_another_window(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return true;
    default:
      return false;
  }
}

// What a download from the menu may fetch: the web's own addresses and the page's data and
// blob addresses (an image drawn by the page). Never a local file or a script.
bool downloadable(const std::string& address) {
  // The colon is part of the comparison, so a longer scheme that merely begins with "http" does
  // not pass. Letter case is ignored, and an empty address matches nothing, which spares callers a
  // separate check.
  for (const char* scheme : {"https:", "http:", "data:", "blob:"}) {
    if (g_ascii_strncasecmp(address.c_str(), scheme, std::strlen(scheme)) == 0) return true;
  }
  return false;
}

// The address travels as the action's parameter. The variant copies the text, so the caller's
// string may go away before the item is chosen.
Item own_item(GAction* action, const char* label, const char* address) {
  return Item::adopt(webkit_context_menu_item_new_from_gaction(action, label, g_variant_new_string(address)));
}

// Takes out, in a submenu too, whatever would open another window.
void drop_other_windows(WebKitContextMenu* menu) {
  // Removal waits until the walk is over, because taking an item out would change the list being
  // walked. The held reference keeps each item valid until then.
  std::vector<Item> dropped;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    if (opens_another_window(webkit_context_menu_item_get_stock_action(item))) {
      dropped.push_back(Item::add_reference(item));
    } else if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item)) {
      drop_other_windows(submenu);
    }
  }
  for (const Item& item : dropped) webkit_context_menu_remove(menu, item.get());
}

// No separator first, last or twice in a row once items are gone.
std::vector<Item> tidy_separators(std::vector<Item> items) {
  // With A and B as ordinary items, the sequence separator, A, separator, separator, B, separator
  // comes out as A, separator, B.
  std::vector<Item> tidy;
  for (Item& item : items) {
    const bool separator = webkit_context_menu_item_is_separator(item.get()) != FALSE;
    // The comparison is with the last item kept, not the last one read, so a run of any length
    // shrinks to one.
    if (separator && (tidy.empty() || webkit_context_menu_item_is_separator(tidy.back().get()))) continue;
    tidy.push_back(std::move(item));
  }
  while (!tidy.empty() && webkit_context_menu_item_is_separator(tidy.back().get())) tidy.pop_back();
  return tidy;
}

}  // namespace

void fit_context_menu(WebKitContextMenu* menu, WebKitHitTestResult* hit, const ContextMenuActions& actions, InspectElement inspect) {
  drop_other_windows(menu);
  // Without a hit result all three addresses stay empty, and an empty address offers neither the
  // browser nor a download.
  const std::string link = hit ? to_string(webkit_hit_test_result_get_link_uri(hit)) : std::string();
  const std::string image = hit ? to_string(webkit_hit_test_result_get_image_uri(hit)) : std::string();
  const std::string media = hit ? to_string(webkit_hit_test_result_get_media_uri(hit)) : std::string();

  std::vector<Item> items;
  // Keeps the browser item to one, and tells the code after the loop whether it is still owed.
  bool offered_to_browser = false;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        // The link goes to the browser, never into this window behind the page's back.
        if (actions.open_in_browser && !link.empty() && !offered_to_browser) {
          items.push_back(own_item(actions.open_in_browser, "Open Link in Browser", link.c_str()));
          offered_to_browser = true;
        }
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        // The engine's own copy action is kept and only its label changes, so the copying itself
        // stays with the engine.
        items.push_back(Item::adopt(
            webkit_context_menu_item_new_from_stock_action_with_label(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "Copy Link")));
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        // When the action is absent or the address has another scheme, nothing is added, so the
        // engine's download item disappears instead of staying as a way around the check.
        if (actions.download && downloadable(link)) items.push_back(own_item(actions.download, "Download Linked File", link.c_str()));
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        if (actions.download && downloadable(image)) items.push_back(own_item(actions.download, "Download Image", image.c_str()));
        break;
      // Video and audio share the one media address of the hit result; only the label differs.
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        if (actions.download && downloadable(media)) items.push_back(own_item(actions.download, "Download Video", media.c_str()));
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        if (actions.download && downloadable(media)) items.push_back(own_item(actions.download, "Download Audio", media.c_str()));
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        if (inspect == InspectElement::offered) items.push_back(Item::add_reference(item));
        break;
      default:
        // Separators and items with submenus also arrive here and keep their place in the order.
        items.push_back(Item::add_reference(item));
        break;
    }
  }
  // A link the engine offered no "Open Link" for (it always does today) is still offered.
  if (actions.open_in_browser && !link.empty() && !offered_to_browser) {
    // It goes to the front because no "Open Link" item marked a position for it.
    items.insert(items.begin(), own_item(actions.open_in_browser, "Open Link in Browser", link.c_str()));
  }
  // This must follow all additions and omissions, since each can change which separators are
  // first, last or adjacent.
  items = tidy_separators(std::move(items));
  // The menu gives up its items here, and the references in the list keep the reused ones alive
  // until they are appended again.
  webkit_context_menu_remove_all(menu);
  for (const Item& item : items) webkit_context_menu_append(menu, item.get());
}

}  // namespace noxa::platform
