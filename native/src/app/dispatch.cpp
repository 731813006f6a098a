/*
 * Maps command names to plain function pointers and decides which window and page may use them.
 * invoke_handler looks the name up and either answers in place or spawns run_task_command, whose
 * frame owns the call until its body has ended. The wrappers ending in _command take what their
 * command needs from the call and the application, refusing at the first thing missing, before
 * they hand over to the subsystem's function. One list of own pages serves both the check of a
 * call's origin and that of a navigation, so the two cannot drift apart.
 */
#include "app/dispatch.h"

#include "app/close_protocol.h"
#include "blogger/blogger.h"
#include "documents/document_commands.h"
#include "documents/workspace_store.h"
#include "help/help_commands.h"
#include "shell/assets.h"
#include "updates/updates.h"

#include <array>
#include <functional>
#include <string>
#include <unordered_map>

namespace penwise {

namespace {

using Reply = Result<boost::json::value>;
using InlineCommand = Reply (*)(shell::App&, const shell::Invocation&);
using TaskCommand = base::Task<Reply> (*)(shell::App&, shell::Invocation&);

// An entry must set one of the two pointers: invoke_handler tests run_inline and otherwise uses
// run_task without a further test.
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

// Like the arguments, the state a command names is taken before its body runs. Setup registers
// every state before the window exists, so this refusal is never seen by the program's page.
template <class T>
Result<std::shared_ptr<T>> managed_state(shell::App& app) {
  auto state = app.state<T>();
  // A null pointer becomes a failure here, so a caller that has checked the Result can dereference
  // the pointer too.
  if (!state) return fail("Komutun durumu hazır değil.");
  return state;
}

Reply get_update_state_command(shell::App& app, const shell::Invocation& call) {
  const auto updates = managed_state<UpdateBackend>(app);
  if (!updates) return updates.failure();
  // The first star opens the Result, the second the shared_ptr.
  return get_update_state(call, **updates);
}

Reply set_automatic_updates_command(shell::App& app, const shell::Invocation& call) {
  // The argument is read before the state, so a call lacking both is answered with the argument's
  // refusal.
  const auto enabled = call.arg<bool>("enabled");
  if (!enabled) return enabled.failure();
  const auto updates = managed_state<UpdateBackend>(app);
  if (!updates) return updates.failure();
  return set_automatic_updates(call, **updates, *enabled);
}

Reply blogger_cancel_connect_command(shell::App& app, const shell::Invocation& call) {
  const auto blogger = managed_state<BloggerBackend>(app);
  if (!blogger) return blogger.failure();
  return blogger_cancel_connect(call, **blogger);
}

Reply cancel_help_command(shell::App& app, const shell::Invocation& call) {
  const auto id = call.arg<std::string>("id");
  if (!id) return id.failure();
  const auto help = managed_state<HelpBackend>(app);
  if (!help) return help.failure();
  return cancel_help(call, **help, *id);
}

Reply cancel_reference_command(shell::App& app, const shell::Invocation& call) {
  const auto id = call.arg<std::string>("id");
  if (!id) return id.failure();
  const auto help = managed_state<HelpBackend>(app);
  if (!help) return help.failure();
  return cancel_reference(call, **help, *id);
}

base::Task<Reply> load_workspace_command(shell::App& app, shell::Invocation& call) {
  auto backend = managed_state<Backend>(app);
  if (!backend) co_return backend.failure();
  if (auto guard = require_main_window(call); !guard) co_return guard.failure();
  // backend stays in this coroutine's frame, so the shared object lives at least until the awaited
  // task has ended.
  auto task = load_workspace(app.runtime(), **backend);
  co_return co_await std::move(task);
}

base::Task<Reply> store_workspace_command(shell::App& app, shell::Invocation& call) {
  // The workspace text can be tens of megabytes: it is checked in place and moved, never copied.
  const auto* contents = call.args.if_contains("contents");
  // contents points into call.args, so it must not be used once the arguments have been moved
  // below.
  if (contents == nullptr || !contents->is_string()) co_return fail(shell::argument_error("contents"));
  auto backend = managed_state<Backend>(app);
  if (!backend) co_return backend.failure();
  if (auto guard = require_main_window(call); !guard) co_return guard.failure();
  // The move comes last, after the state and the guard have passed, so a refused call keeps its
  // arguments.
  auto task = store_workspace(app.runtime(), **backend, std::move(call.args));
  co_return co_await std::move(task);
}

base::Task<Reply> block_workspace_command(shell::App& app, shell::Invocation& call) {
  auto backend = managed_state<Backend>(app);
  if (!backend) co_return backend.failure();
  if (auto guard = require_main_window(call); !guard) co_return guard.failure();
  auto task = block_workspace(app.runtime(), **backend);
  co_return co_await std::move(task);
}

base::Task<Reply> close_ready_command(shell::App& app, shell::Invocation& call) {
  const auto epoch = call.arg<std::uint64_t>("epoch");
  if (!epoch) co_return epoch.failure();
  if (auto guard = require_main_window(call); !guard) co_return guard.failure();
  // No state is taken here, unlike in the workspace commands; close_ready gets the application and
  // the number of the attempt the page is answering.
  auto task = close_ready(app, *epoch);
  co_return co_await std::move(task);
}

base::Task<Reply> close_failed_command(shell::App& app, shell::Invocation& call) {
  const auto epoch = call.arg<std::uint64_t>("epoch");
  if (!epoch) co_return epoch.failure();
  if (auto guard = require_main_window(call); !guard) co_return guard.failure();
  auto task = close_failed(app, *epoch);
  co_return co_await std::move(task);
}

// Commands of subsystems not built yet have no entry: the shell refuses them as unknown.
const std::unordered_map<std::string_view, Command>& command_table() {
  // The pointer an entry does not name stays null. bind_document, open_document and save_document
  // stand without a wrapper, so they get the raw call and have its arguments and state to take for
  // themselves.
  static const std::unordered_map<std::string_view, Command> table = {
      {"bind_document", {.run_task = bind_document}},
      {"open_document", {.run_task = open_document}},
      {"print_supported", {.run_inline = print_supported}},
      {"get_update_state", {.run_inline = get_update_state_command}},
      {"set_automatic_updates", {.run_inline = set_automatic_updates_command}},
      {"blogger_cancel_connect", {.run_inline = blogger_cancel_connect_command}},
      {"cancel_help", {.run_inline = cancel_help_command}},
      {"cancel_reference", {.run_inline = cancel_reference_command}},
      {"close_ready", {.run_task = close_ready_command}},
      {"close_failed", {.run_task = close_failed_command}},
      {"load_workspace", {.run_task = load_workspace_command}},
      {"store_workspace", {.run_task = store_workspace_command}},
      {"block_workspace", {.run_task = block_workspace_command}},
      {"save_document", {.run_task = save_document}},
  };
  return table;
}

// The task owns the call; the responder answers when the body ends, or rejects the call if the
// body ends by an exception.
base::Task<void> run_task_command(shell::App& app, shell::Invocation call, TaskCommand body) {
  // body gets a reference to the call in this frame, so it may move the arguments out but must
  // leave the responder, which the next line needs.
  Reply reply = co_await body(app, call);
  call.responder.respond(std::move(reply));
}

}  // namespace

// The whole address must equal one of three spellings, so /index.html?x=1 or an added fragment is
// refused. The strings are joined once, at the first call.
bool is_app_page_url(std::string_view address) {
  static const std::array<std::string, 3> own_pages = {own_page(""), own_page("/"), own_page("/index.html")};
  for (const auto& page : own_pages) {
    if (address == page) return true;
  }
  return false;
}

// Label and address must both fit; the same sentence is returned whichever of them fails.
Result<void> require_main_window(std::string_view window_label, std::string_view page_address) {
  if (window_label != kMainWindowLabel || !is_app_page_url(page_address)) return fail(kWindowRefused);
  return {};
}

Result<void> require_main_window(const shell::Invocation& call) { return require_main_window(call.window, call.url); }

bool invoke_handler(shell::App& app, shell::Invocation& call) {
  const auto& table = command_table();
  const auto found = table.find(call.command);
  if (found == table.end()) return false;
  const Command& command = found->second;
  if (command.run_inline) {
    call.responder.respond(command.run_inline(app, call));
  } else {
    // call is moved from after this, so nothing below may read it; the body's pointer is copied
    // into the task.
    app.runtime().spawn(run_task_command(app, std::move(call), command.run_task));
  }
  return true;
}

// Any address allowed here also passes the address half of require_main_window.
bool allow_navigation(const std::string& address) { return is_app_page_url(address); }

// Takes the address and does nothing with it, so no window is opened from here.
void new_window_policy(const std::string&) {}

}  // namespace penwise
