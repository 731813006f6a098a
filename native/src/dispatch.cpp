/*
 * Connects calls from the page with the commands that answer them. invoke_handler looks the
 * command name up in a fixed table, answers a short command on the spot and spawns a task for a
 * longer one; either way the reply goes out through the call's own responder. The window guard and
 * the navigation policy share one page check, so both accept the same three addresses.
 */
#include "src/dispatch.h"

#include "shell/assets.h"
#include "src/document_commands.h"

#include <array>
#include <functional>
#include <string>
#include <unordered_map>

namespace penwise {

namespace {

using Reply = Result<boost::json::value>;
using InlineCommand = Reply (*)(shell::App&, const shell::Invocation&);
using TaskCommand = shell::Task<Reply> (*)(shell::App&, shell::Invocation&);

// Each table entry sets one of the two pointers. invoke_handler tests run_inline first and
// otherwise takes run_task as set.
struct Command {
  InlineCommand run_inline = nullptr;
  TaskCommand run_task = nullptr;
};

std::string own_page(std::string_view path) {
  return std::string(shell::kAssetScheme) + "://" + std::string(shell::kAssetHost) + std::string(path);
}

Reply print_supported(shell::App&, const shell::Invocation& call) {
  if (auto guard = require_main_window(call); !guard) return guard.failure();
  return boost::json::value(true);
}

// Commands of subsystems not built yet have no entry: the shell refuses them as unknown.
const std::unordered_map<std::string_view, Command>& command_table() {
  static const std::unordered_map<std::string_view, Command> table = {
      {"bind_document", {.run_task = bind_document}},
      {"open_document", {.run_task = open_document}},
      {"print_supported", {.run_inline = print_supported}},
      {"save_document", {.run_task = save_document}},
  };
  return table;
}

// The task owns the call; the responder answers when the body ends, or rejects the call if the
// body ends by an exception.
shell::Task<void> run_task_command(shell::App& app, shell::Invocation call, TaskCommand body) {
  Reply reply = co_await body(app, call);
  call.responder.respond(std::move(reply));
}

}  // namespace

// The match is exact: a query, a fragment or any other path after the host is refused, even on the
// right scheme and host.
bool is_app_page_url(std::string_view address) {
  static const std::array<std::string, 3> own_pages = {own_page(""), own_page("/"), own_page("/index.html")};
  for (const auto& page : own_pages) {
    if (address == page) return true;
  }
  return false;
}

Result<void> require_main_window(std::string_view window_label, std::string_view page_address) {
  if (window_label != kMainWindowLabel || !is_app_page_url(page_address)) return fail(kWindowRefused);
  return {};
}

Result<void> require_main_window(const shell::Invocation& call) { return require_main_window(call.window, call.url); }

bool invoke_handler(shell::App& app, shell::Invocation& call) {
  const auto& table = command_table();
  const auto found = table.find(call.command);
  // The call is neither moved nor answered here, so the caller still has it whole.
  if (found == table.end()) return false;
  const Command& command = found->second;
  if (command.run_inline) {
    call.responder.respond(command.run_inline(app, call));
  } else {
    // command points into the static table, so it stays valid after the call is moved into the
    // task.
    app.runtime().spawn(run_task_command(app, std::move(call), command.run_task));
  }
  return true;
}

bool allow_navigation(const std::string& address) { return is_app_page_url(address); }

void new_window_policy(const std::string&) {}

}  // namespace penwise
