// The document commands through the real command table, from the program's own page in a real
// WebKitGTK window under Xvfb, answered in GTK's own file chooser.

#include "app/app_context.h"
#include "app/window_guard.h"
#include "documents/workspace_store.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/dialogs.h"
#include "tests/fakes/temp_dir.h"
#include "tests/support/gui.h"
#include "tests/support/test_pages.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

namespace penwise {
namespace {

namespace json = boost::json;
using testing::js;
using testing::js_value;
using testing::on_main;
using testing::wait_until;

// Drives the open and save commands by script in the window "main" and answers GTK's file chooser
// from native code. A test posts a command with start_call, finds the panel with shown_chooser,
// checks and answers it on the main thread, then collects the answer with reply_of_call. The
// page's window.lastReply joins the two halves, so one call has to be collected before the next is
// started. The chosen files and the profile lie in one static temporary folder, shared by the
// tests and by the back end that add_to_program sets up.
fakes::TempDir& scratch() {
  static fakes::TempDir dir;
  return dir;
}

// Starts a page call that may wait on a panel; its raw reply lands in `window.lastReply`.
void start_call(const std::string& command, const json::object& args) {
  const std::string call = json::serialize(json::object{{"cmd", command}, {"args", args}});
  // The call is serialized twice, first into the JSON text that the handler receives and then into
  // a quoted script literal, so quotes and line feeds inside a document survive. lastReply is
  // cleared first, or reply_of_call could pick up the answer to an earlier call. The promise is
  // not returned, so the script ends while a panel is still open.
  ASSERT_TRUE(js("main", "window.lastReply = null;"
                         "window.webkit.messageHandlers.penwiseIpc.postMessage(" +
                             json::serialize(json::value(call)) +
                             ").then(reply => { window.lastReply = typeof reply === 'string' ? JSON.parse(reply) : reply; });"
                             "return null;"));
}

json::value reply_of_call() {
  json::value reply;
  // A reply counts as arrived once it is not null. If the wait runs out, the expectation fails and
  // the null goes back to the caller.
  EXPECT_TRUE(wait_until([&] {
    reply = js_value("main", "return window.lastReply;");
    return !reply.is_null();
  }));
  return reply;
}

GtkWidget* shown_chooser() {
  GtkWidget* found = nullptr;
  wait_until([&] {
    // GTK may be used only from its main thread, so each look at the windows runs there as one
    // block.
    found = on_main([] {
      GList* all = gtk_window_list_toplevels();
      GtkWidget* chooser = nullptr;
      for (GList* item = all; item; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
          chooser = GTK_WIDGET(item->data);
        }
      }
      // GTK hands over the list but not the windows in it, so only the list is freed.
      g_list_free(all);
      return chooser;
    });
    return found != nullptr;
  });
  // This is still nullptr after a wait that ran out, so a test has to assert on it before it
  // touches the panel.
  return found;
}

bool filter_admits(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  // GTK passes over a rule that needs a field not named here, so only rules on the display name
  // can admit the file.
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info);
}

std::string native_record(std::string_view id, std::string_view text) {
  json::object document{{"id", id},
                        {"title", "Notlar"},
                        {"delta", {{"ops", json::array{json::object{{"insert", text}}}}}},
                        {"createdAt", "2024-05-01T10:00:00.000Z"},
                        {"updatedAt", "2024-05-01T10:00:00.000Z"}};
  // Members keep the order they were inserted in, so equal arguments give equal bytes and whole
  // files can be compared with this text.
  return json::serialize(json::object{{"format", "penwise-document"}, {"version", 1}, {"document", document}});
}

TEST(DocumentPanels, OpenDocumentShowsGtksPanelAndTheChosenFileIsBoundAndSavedBack) {
  const std::string folder = scratch().path("belgeler");
  ::mkdir(folder.c_str(), 0700);
  const std::string chosen = folder + "/Notlar ğ.PENW";
  fakes::write_file(chosen, native_record("doc-1", "ilk\n"));

  start_call("open_document", {});
  GtkWidget* chooser = shown_chooser();
  ASSERT_NE(chooser, nullptr);
  on_main([&] {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Belge aç");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), testing::gui_app().native_window("main"));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Penwise, Word, PDF ve metin belgeleri");
    for (const char* name : {"a.penw", "A.PENWISE", "notes.Markdown", "x.MD", "r.Json", "n.TXT", "REPORT.PDF", "Letter.Docx"}) {
      EXPECT_TRUE(filter_admits(filter, name)) << name;
    }
    for (const char* name : {"photo.png", "README", "a.penw.bak", "notes.tx", "report.pdf.bak"}) {
      EXPECT_FALSE(filter_admits(filter, name)) << name;
    }
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), chosen.c_str());
  });
  // GTK loads the folder asynchronously after the selection, so accepting before the name is
  // reported could answer the panel without a file.
  ASSERT_TRUE(wait_until([&] {
    return on_main([&] {
      gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
      const bool selected = name && chosen == name;
      g_free(name);
      return selected;
    });
  }));
  on_main([&] { gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT); });

  const json::value opened = reply_of_call();
  ASSERT_EQ(opened.at("kind"), "value") << opened;
  EXPECT_EQ(opened.at("value").at("contents"), json::value(native_record("doc-1", "ilk\n")));
  EXPECT_EQ(opened.at("value").at("name"), "Notlar ğ.PENW");
  // The token stands for the opened file in bind_document, which is given no path.
  const json::value token = opened.at("value").at("token");

  start_call("bind_document", {{"token", token}, {"documentId", "doc-1"}});
  EXPECT_EQ(reply_of_call(), json::parse(R"({"kind": "value", "value": null})"));

  // A plain Save of the bound document goes back to the opened file without a panel.
  start_call("save_document", {{"contents", native_record("doc-1", "son\n")},
                               {"format", "penwise"},
                               {"suggestedName", "Notlar"},
                               {"documentId", "doc-1"},
                               {"saveAs", false}});
  const json::value saved = reply_of_call();
  ASSERT_EQ(saved.at("kind"), "value") << saved;
  EXPECT_EQ(saved.at("value").at("canceled"), false);
  EXPECT_EQ(fakes::read_file(chosen), native_record("doc-1", "son\n"));
  // The contents from before the save are kept beside the file under its full name plus the
  // suffix, here "Notlar ğ.PENW.previous".
  EXPECT_EQ(fakes::read_file(chosen + ".previous"), native_record("doc-1", "ilk\n"));
}

TEST(DocumentPanels, SaveDocumentAsksWithGtksSavePanelAndACancelWritesNothing) {
  start_call("save_document",
             {{"contents", "düz"}, {"format", "txt"}, {"suggestedName", "a/b"}, {"documentId", "doc-2"}, {"saveAs", false}});
  // doc-2 was not bound to a file, so the command has to ask for a place even though saveAs is
  // false.
  GtkWidget* chooser = shown_chooser();
  ASSERT_NE(chooser, nullptr);
  on_main([&] {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Belgeyi kaydet");
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser)));
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    // A slash would split the name into a folder and a file, so "a/b" is offered as "a-b", with
    // the ending taken from the format.
    EXPECT_STREQ(name, "a-b.txt");
    g_free(name);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  });
  EXPECT_EQ(reply_of_call(), json::parse(R"({"kind": "value", "value": {"canceled": true}})"));

  // Arguments are checked by the shell before the command runs.
  start_call("save_document", {{"contents", "x"}, {"format", "txt"}, {"suggestedName", "a"}, {"documentId", "doc-2"}});
  // saveAs is left out here. No panel is answered either, so a command that went on to ask would
  // leave this wait to run out.
  EXPECT_EQ(reply_of_call().at("kind"), "error");
}

// GTK's dialogs and the workspace state on a profile of this test, behind the window "main".
void add_to_program(shell::AppBuilder& builder, const AppContext&) {
  builder.plugin(std::make_shared<shell::DialogPlugin>()).setup([](shell::App& app) -> Result<void> {
    auto store = open_workspace_store(scratch().path("profile"));
    // A store that cannot be opened ends the setup with its own failure, before there is a window.
    if (!store) return store.failure();
    // The store moves into the back end, which is managed before the window is built so that the
    // page's first command can find it.
    app.manage(std::make_shared<Backend>(new_backend(std::move(store).value())));
    return shell::WindowBuilder("main", shell::app_url("index.html"))
        .on_navigation(allow_navigation)
        .on_new_window(new_window_policy)
        .build(app);
  });
}

bool windows_ready() { return testing::pages_complete({"main"}); }

}  // namespace
}  // namespace penwise

int main(int argc, char** argv) {
  return penwise::testing::run_program_gui_tests(
      argc, argv, {"document-gui", penwise::testing::test_page_assets(), penwise::add_to_program, penwise::windows_ready});
}
