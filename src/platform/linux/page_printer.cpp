#include "platform/linux/page_printer.hpp"

#include <algorithm>
#include <string>

#include "support/log.hpp"

namespace noxa::platform {

PagePrinter::PagePrinter(GtkWindow* parent, WebKitWebView* view) : parent_(parent), view_(view) {}

PagePrinter::~PagePrinter() {
  dialog_connections_.clear();
  if (dialog_) gtk_widget_destroy(dialog_.get());
  for (Job& job : jobs_) job.connections.clear();
}

void PagePrinter::request(Asker asker) {
  if (dialog_) {
    // One dialog at a time; the user's own key brings the open one back to the front.
    if (asker == Asker::user) gtk_window_present(GTK_WINDOW(dialog_.get()));
    return;
  }
  if (asker == Asker::page && !page_may_ask_) {
    refusals_.log("print dialog not shown: the page asked again before the user did anything in the window");
    return;
  }
  open_dialog();
}

void PagePrinter::open_dialog() {
  page_may_ask_ = false;
  GtkWidget* dialog = gtk_print_unix_dialog_new("Print", parent_);
  dialog_ = ObjectPtr<GtkWidget>::add_reference(dialog);
  auto* print_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  // What the engine lays out itself when it renders the pages.
  gtk_print_unix_dialog_set_manual_capabilities(
      print_dialog,
      static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
                                        GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_COPIES |
                                        GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_SCALE));
  // GTK's file backend wants settings to start from, never none.
  if (!settings_) settings_ = ObjectPtr<GtkPrintSettings>::adopt(gtk_print_settings_new());
  gtk_print_unix_dialog_set_settings(print_dialog, settings_.get());
  if (page_setup_) gtk_print_unix_dialog_set_page_setup(print_dialog, page_setup_.get());
  gtk_print_unix_dialog_set_embed_page_setup(print_dialog, TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  dialog_connections_.push_back(connect_signal(dialog, "response", &PagePrinter::on_response, this));
  gtk_window_present(GTK_WINDOW(dialog));
}

void PagePrinter::on_response(GtkDialog* dialog, gint response, gpointer self) {
  auto& printer = *static_cast<PagePrinter*>(self);
  if (response == GTK_RESPONSE_OK) printer.print_with(GTK_PRINT_UNIX_DIALOG(dialog));
  printer.dialog_connections_.clear();
  const auto closing = std::move(printer.dialog_);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void PagePrinter::print_with(GtkPrintUnixDialog* dialog) {
  settings_ = ObjectPtr<GtkPrintSettings>::adopt(gtk_print_unix_dialog_get_settings(dialog));
  page_setup_ = ObjectPtr<GtkPageSetup>::add_reference(gtk_print_unix_dialog_get_page_setup(dialog));
  auto operation = ObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view_));
  webkit_print_operation_set_print_settings(operation.get(), settings_.get());
  webkit_print_operation_set_page_setup(operation.get(), page_setup_.get());
  Job& job = jobs_.emplace_back();
  job.operation = operation;
  job.connections.push_back(connect_signal(operation.get(), "failed", &PagePrinter::on_failed, this));
  job.connections.push_back(connect_signal(operation.get(), "finished", &PagePrinter::on_finished, this));
  // The engine's one way to print with settings already chosen, without its own dialog and
  // the loop that dialog runs. Deprecated because a sandboxed application cannot use it; this
  // one is not sandboxed.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_print_operation_print(operation.get());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void PagePrinter::on_failed(WebKitPrintOperation*, GError* error, gpointer) {
  log_line(std::string("printing failed: ") + (error && error->message ? error->message : "the engine did not say why"));
}

void PagePrinter::on_finished(WebKitPrintOperation* operation, gpointer self) {
  auto& printer = *static_cast<PagePrinter*>(self);
  // The engine holds the operation while it tells of its end, so it may be let go here.
  printer.jobs_.remove_if([operation](const Job& job) { return job.operation.get() == operation; });
}

}  // namespace noxa::platform
