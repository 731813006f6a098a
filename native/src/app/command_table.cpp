/*
 * Turns the page's commands into type-erased functions and finds them by name. A reader lifts a
 * call's named arguments into a tuple; take_call pairs that tuple with the shared state and runs
 * the window guard; std::apply then spreads the tuple over the handler's parameters. The reader's
 * return type fixes the tuple type, so a handler whose parameters do not fit its reader stops the
 * build. A row answered by a task moves the call, the state and the tuple into a coroutine frame,
 * which keeps them alive until the reply is sent.
 */
#include "app/command_table.h"

#include "ai/device_sign_in.h"
#include "ai/envelope.h"
#include "ai/generation_commands.h"
#include "ai/password_sign_in.h"
#include "ai/settings_commands.h"
#include "app/close_protocol.h"
#include "app/page_loss.h"
#include "app/window_guard.h"
#include "blogger/blogger.h"
#include "blogger/google_sign_in.h"
#include "blogger/posts.h"
#include "blogger/submit.h"
#include "documents/document_commands.h"
#include "documents/primary_selection.h"
#include "documents/workspace_store.h"
#include "export/docx_commands.h"
#include "export/instagram_image.h"
#include "export/print_commands.h"
#include "export/rich_clipboard.h"
#include "help/help_assistant.h"
#include "help/help_commands.h"
#include "help/reference_lookup.h"
#include "news/news_commands.h"
#include "updates/updates.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace penwise {

namespace {

namespace json = boost::json;
using Reply = Result<json::value>;

// ---- Argument readers: the call's arguments as the handler's parameters, or the shell's refusal.

// The named arguments, read in order; the first one missing or of the wrong type is the answer.
template <class... T>
struct Arguments {
  std::array<std::string_view, sizeof...(T)> keys;

  Result<std::tuple<T...>> operator()(shell::Invocation& call) const {
    return read(call, std::index_sequence_for<T...>{});
  }

 private:
  template <std::size_t... I>
  Result<std::tuple<T...>> read([[maybe_unused]] shell::Invocation& call, std::index_sequence<I...>) const {
    // Braces make the reads run from left to right. They all run, even after one has failed; the
    // refusal is picked afterwards. With no types, call goes unused.
    std::tuple<Result<T>...> values{call.arg<T>(keys[I])...};
    std::optional<Failure> refused;
    // Once refused is set the fold tests no further result, so the earliest failure wins. For the
    // keys contents, format and suggestedName with the last two missing, contents passes by ok(),
    // format sets refused, and suggestedName ends at the first test. The trailing true gives the
    // assignment a bool value for the || chain.
    static_cast<void>(((refused || std::get<I>(values).ok() || (refused = std::get<I>(values).failure(), true)), ...));
    if (refused) return *refused;
    // Reached when no result holds a failure, so value() is valid for each one.
    return std::tuple<T...>{std::move(std::get<I>(values)).value()...};
  }
};

// The types are written out and the keys deduced: arguments<std::string, std::string>("token",
// "documentId") reads token as the first string and documentId as the second. More keys than types
// do not compile, but fewer would leave empty names at the end, so the two lists must have the
// same length.
template <class... T, class... Key>
Arguments<T...> arguments(Key... keys) {
  return Arguments<T...>{{keys...}};
}

// Succeeds with an empty tuple, so rows without arguments pass through the same steps as the
// others.
const Arguments<> kNoArguments{};

// The named arguments gathered into one record, in the order of its members.
template <class Record, class... T>
struct RecordArguments {
  Arguments<T...> fields;

  // The record is wrapped in a tuple of one because run_row_handler unpacks a tuple: the handler
  // gets one SaveRequest, not five separate values.
  Result<std::tuple<Record>> operator()(shell::Invocation& call) const {
    auto read = fields(call);
    if (!read) return read.failure();
    // Values are matched to members by position, not by name. The save_document row reads four
    // strings before its bool, so swapping two of its string keys would still compile and fill the
    // wrong members.
    return std::tuple<Record>{std::make_from_tuple<Record>(std::move(read).value())};
  }
};

template <class Record, class... T, class... Key>
RecordArguments<Record, T...> record_arguments(Key... keys) {
  return RecordArguments<Record, T...>{arguments<T...>(keys...)};
}

// The workspace text can be tens of megabytes: it is checked in place and the arguments are handed
// on by moving them, never copied.
Result<std::tuple<json::object>> workspace_contents(shell::Invocation& call) {
  const auto* contents = call.args.if_contains("contents");
  if (contents == nullptr || !contents->is_string()) return fail(shell::argument_error("contents"));
  // The whole argument object goes on, not just contents. Afterwards call.args is moved from,
  // while the responder is still in place for the answer.
  return std::tuple<json::object>{std::move(call.args)};
}

// The post to send to Blogger and whether to publish it.
Result<std::tuple<BloggerPost, bool>> blogger_post(shell::Invocation& call) {
  auto value = call.arg<json::value>("post");
  // A missing post and one that post_from_json turns down end alike, as an argument error for
  // post; publish is read after the post has been accepted.
  auto post = value ? post_from_json(*value) : std::nullopt;
  if (!post) return fail(shell::argument_error("post"));
  auto publish = call.arg<bool>("publish");
  if (!publish) return publish.failure();
  return std::tuple<BloggerPost, bool>{std::move(*post), *publish};
}

// The print HTML and the PDF's suggested name; none prints.
Result<std::tuple<std::string, std::optional<std::string>>> print_request(shell::Invocation& call) {
  auto html = call.arg<std::string>("html");
  if (!html) return html.failure();
  // There are two layers here: a failed Result refuses the call, while an empty optional inside a
  // good Result is valid and goes on to the handler.
  auto name = call.optional_arg<std::string>("suggestedName");
  if (!name) return name.failure();
  return std::tuple<std::string, std::optional<std::string>>{std::move(html).value(), std::move(name).value()};
}

// The page of articles asked for; a query outside the record's form is the shell's refusal.
Result<std::tuple<NewsQuery>> news_query(shell::Invocation& call) {
  auto value = call.arg<json::value>("query");
  auto query = value ? read_news_query(*value) : std::nullopt;
  if (!query) return fail(shell::argument_error("query"));
  return std::tuple<NewsQuery>{std::move(*query)};
}

// ---- The frame around every row.

// The state of a row that needs none.
struct NoState {};

// Has no definition for other types, so a reader that does not return a Result stops the build
// here.
template <class T>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};

// The tuple a reader yields, worked out from its call: for blogger_post it is
// std::tuple<BloggerPost, bool>. The reader is called as const because it is kept in a closure
// that is not mutable.
template <class Read>
using ArgumentsOf = typename ResultValue<std::invoke_result_t<const Read&, shell::Invocation&>>::type;

// A handler takes the state (unless the row has none) and the arguments, preceded by the runtime
// or the application when it needs one of them.
template <class Handler, class... Parameters>
decltype(auto) run_handler(const Handler& handler, shell::App& app, Parameters&&... parameters) {
  // The forms are tried in this order and the first that accepts the parameters wins, so a handler
  // callable in several ways is given neither runtime nor application if it can do without.
  if constexpr (std::is_invocable_v<const Handler&, Parameters...>) {
    return handler(std::forward<Parameters>(parameters)...);
  } else if constexpr (std::is_invocable_v<const Handler&, base::Runtime&, Parameters...>) {
    return handler(app.runtime(), std::forward<Parameters>(parameters)...);
  } else {
    // Not tested beforehand, so a handler that fits none of the three forms is reported by the
    // compiler at this call. close_ready, which takes the application, the state and the epoch,
    // ends up here.
    return handler(app, std::forward<Parameters>(parameters)...);
  }
}

// decltype(auto) passes the handler's own return type through, so the same code serves handlers
// that return a reply and those that return a task.
template <class State, class Handler, class Arguments>
decltype(auto) run_row_handler(const Handler& handler, shell::App& app, const std::shared_ptr<State>& state,
                               Arguments&& taken) {
  return std::apply(
      [&](auto&&... values) -> decltype(auto) {
        if constexpr (std::is_same_v<State, NoState>) {
          // For NoState the pointer in state is null and must not be dereferenced.
          return run_handler(handler, app, std::move(values)...);
        } else {
          // The shared state goes in as const: a handler may refer to it or take a copy, as
          // close_ready does with its Backend parameter.
          return run_handler(handler, app, std::as_const(*state), std::move(values)...);
        }
      },
      std::forward<Arguments>(taken));
}

// The state and the arguments, then the window guard: what every row passes before its handler.
template <class State, class Read>
Result<std::pair<std::shared_ptr<State>, ArgumentsOf<Read>>> take_call(shell::App& app, shell::Invocation& call,
                                                                        const Read& read) {
  // Stays null for NoState; otherwise it holds a share of the object, which a task can keep until
  // its answer.
  std::shared_ptr<State> state;
  if constexpr (!std::is_same_v<State, NoState>) {
    auto managed = shell::managed_state<State>(app);
    if (!managed) return managed.failure();
    state = std::move(managed).value();
  }
  // The state comes before the arguments, so when both would be refused, the missing state is the
  // answer.
  auto taken = read(call);
  if (!taken) return taken.failure();
  // The reader may already have moved the arguments out of the call, so the guard must not depend
  // on call.args.
  if (auto guard = require_main_window(call); !guard) return guard.failure();
  return std::pair{std::move(state), std::move(taken).value()};
}

// The task owns the call; the responder answers when the handler ends, or rejects the call if the
// handler ends by an exception.
template <class State, class Handler, class Arguments>
base::Task<void> answer_from_task(shell::App& app, shell::Invocation call, std::shared_ptr<State> state,
                                  Arguments taken, const Handler& handler) {
  // call, state and taken are held by value in this frame, so references into them stay valid
  // while the handler is awaited. handler is itself a reference; it holds because it points into a
  // closure kept in the static table.
  auto task = run_row_handler(handler, app, state, std::move(taken));
  Reply reply = co_await std::move(task);
  call.responder.respond(std::move(reply));
}

// One row: takes the call over and answers it, now or from its task.
using Command = std::function<void(shell::App&, shell::Invocation&)>;

// Chosen at compile time, since the two kinds need different handlers: at_once expects the reply
// itself, by_task something that can be awaited for it.
enum class Answered { at_once, by_task };

// The reader and the handler are stored in the closure and reused by later calls of the command,
// so neither may carry anything that belongs to a single call.
template <Answered when, class State, class Read, class Handler>
Command row(Read read, Handler handler) {
  return [read = std::move(read), handler = std::move(handler)](shell::App& app, shell::Invocation& call) {
    auto taken = take_call<State>(app, call, read);
    if (!taken) {
      // A refusal is answered on the spot in both kinds of row; no task is spawned for it.
      call.responder.respond(taken.failure());
    } else if constexpr (when == Answered::at_once) {
      // The caller waits here until the handler returns, so slow work belongs in a row answered by
      // a task.
      call.responder.respond(run_row_handler(handler, app, taken->first, std::move(taken->second)));
    } else {
      // The call moves into the task, so the caller's Invocation must not be used for an answer
      // after this.
      app.runtime().spawn(
          answer_from_task(app, std::move(call), std::move(taken->first), std::move(taken->second), handler));
    }
  };
}

// A row answered at once, on the main thread.
template <class State, class Read, class Handler>
Command at_once(Read read, Handler handler) {
  return row<Answered::at_once, State>(std::move(read), std::move(handler));
}

// A row answered by a task on the runtime.
template <class State, class Read, class Handler>
Command as_task(Read read, Handler handler) {
  return row<Answered::by_task, State>(std::move(read), std::move(handler));
}

Reply print_supported() { return json::value(true); }

// Commands of subsystems not built yet have no row: the shell refuses them as unknown.
const std::unordered_map<std::string_view, Command>& command_table() {
  // Built at the first call and kept until the program ends, which running tasks rely on for their
  // handler. A name entered twice would silently keep one row, so names must be unique.
  static const std::unordered_map<std::string_view, Command> table = {
      {"print_supported", at_once<NoState>(kNoArguments, print_supported)},
      {"take_page_restored", at_once<PageWatch>(kNoArguments, take_page_restored)},
      {"get_update_state", at_once<UpdateBackend>(kNoArguments, get_update_state)},
      {"set_automatic_updates", at_once<UpdateBackend>(arguments<bool>("enabled"), set_automatic_updates)},
      {"blogger_cancel_connect", at_once<BloggerBackend>(kNoArguments, blogger_cancel_connect)},
      {"cancel_help", at_once<HelpBackend>(arguments<std::string>("id"), cancel_help)},
      {"cancel_reference", at_once<HelpBackend>(arguments<std::string>("id"), cancel_reference)},
      {"ask_help", as_task<HelpBackend>(arguments<json::value>("request"), ask_help)},
      {"lookup_reference", as_task<HelpBackend>(arguments<json::value>("request"), lookup_reference)},
      {"open_reference", as_task<HelpBackend>(arguments<json::value>("request"), open_reference)},
      {"open_reference_license", as_task<HelpBackend>(kNoArguments, open_reference_license)},
      {"close_ready", as_task<Backend>(arguments<std::uint64_t>("epoch"), close_ready)},
      {"close_failed", as_task<Backend>(arguments<std::uint64_t>("epoch"), close_failed)},
      {"close_progress", as_task<Backend>(arguments<std::uint64_t>("epoch"), close_progress)},
      {"load_workspace", as_task<Backend>(kNoArguments, load_workspace)},
      {"store_workspace", as_task<Backend>(workspace_contents, store_workspace)},
      {"block_workspace", as_task<Backend>(kNoArguments, block_workspace)},
      {"open_document", as_task<Backend>(kNoArguments,
                                         [](shell::App& app, const Backend& backend) {
                                           // A row hands over state and arguments, not a document
                                           // context, so the lambda builds one from the
                                           // application and Backend. It returns the task without
                                           // awaiting it; answer_from_task does that.
                                           return open_document(document_context(app, backend));
                                         })},
      {"bind_document", as_task<Backend>(arguments<std::string, std::string>("token", "documentId"), bind_document)},
      {"check_for_updates", as_task<UpdateBackend>(kNoArguments, check_for_updates)},
      {"request_update_install", as_task<UpdateBackend>(kNoArguments, request_update_install)},
      {"generate", as_task<AiBackend>(arguments<json::value>("request"), generate)},
      {"list_models", as_task<AiBackend>(arguments<std::string>("connectionId"), list_models)},
      {"cancel_ai", as_task<AiBackend>(arguments<std::string>("requestId"), cancel_ai)},
      {"get_settings", as_task<AiBackend>(kNoArguments, get_settings)},
      {"save_profile", as_task<AiBackend>(arguments<json::value>("profile"), save_profile)},
      {"save_connection", as_task<AiBackend>(arguments<json::value>("draft"), save_connection)},
      {"remove_connection", as_task<AiBackend>(arguments<std::string>("id"), remove_connection)},
      {"blogger_status", as_task<BloggerBackend>(kNoArguments, blogger_status)},
      {"blogger_connect", as_task<BloggerBackend>(kNoArguments, blogger_connect)},
      {"blogger_disconnect", as_task<BloggerBackend>(kNoArguments, blogger_disconnect)},
      {"blogger_list_blogs", as_task<BloggerBackend>(kNoArguments, blogger_list_blogs)},
      {"blogger_open_post",
       as_task<BloggerBackend>(arguments<std::string, std::string>("blogId", "postId"), blogger_open_post)},
      {"blogger_submit", as_task<BloggerBackend>(blogger_post,
                                                 [](shell::App& app, const BloggerBackend& blogger, BloggerPost post,
                                                    bool publish) {
                                                   // A row names one managed state, here
                                                   // BloggerBackend, so the second one is fetched from
                                                   // the application inside the lambda.
                                                   return blogger_submit(app.runtime(), blogger, app.state<Backend>(),
                                                                         std::move(post), publish);
                                                 })},
      {"news_categories", as_task<NewsBackend>(kNoArguments,
                                               [](shell::App& app, const NewsBackend& news) {
                                                 // take_call has checked NewsBackend alone; AiBackend
                                                 // must have been registered before this row runs.
                                                 return news_categories(app.runtime(), news, *app.state<AiBackend>());
                                               })},
      {"news_articles", as_task<NewsBackend>(news_query,
                                             [](shell::App& app, const NewsBackend& news, NewsQuery query) {
                                               return news_articles(app.runtime(), news, *app.state<AiBackend>(),
                                                                    std::move(query));
                                             })},
      {"news_open_source", as_task<NewsBackend>(arguments<std::string>("id"),
                                                [](shell::App& app, const NewsBackend& news, std::string id) {
                                                  return news_open_source(app.runtime(), news,
                                                                          *app.state<AiBackend>(), std::move(id));
                                                })},
      {"start_morvane_sign_in", as_task<AiBackend>(kNoArguments, start_morvane_sign_in)},
      {"poll_morvane_sign_in", as_task<AiBackend>(kNoArguments, poll_morvane_sign_in)},
      {"cancel_morvane_sign_in", as_task<AiBackend>(kNoArguments, cancel_morvane_sign_in)},
      {"sign_in_morvane_with_password",
       as_task<AiBackend>(arguments<json::value>("credentials"), sign_in_morvane_with_password)},
      {"sign_out_morvane", as_task<AiBackend>(kNoArguments, sign_out_morvane)},
      {"open_plinks_pricing", as_task<AiBackend>(kNoArguments, open_plinks_pricing)},
      {"save_document",
       as_task<Backend>(record_arguments<SaveRequest, std::string, std::string, std::string, std::string, bool>(
                            "contents", "format", "suggestedName", "documentId", "saveAs"),
                        [](shell::App& app, const Backend& backend, SaveRequest request) {
                          // The request comes ready from record_arguments, so a new member needs
                          // its type and its key in the row, both at the position it has in the
                          // record.
                          return save_document(document_context(app, backend), std::move(request));
                        })},
      {"save_docx", as_task<Backend>(docx_save_arguments, [](shell::App& app, const Backend& backend,
                                                             DocxSaveRequest request) {
         return save_docx(document_context(app, backend), std::move(request));
       })},
      {"output_print_document", as_task<Backend>(print_request, output_print_document)},
      {"copy_rich_clipboard", as_task<NoState>(arguments<std::string, std::string>("html", "text"), copy_rich_clipboard)},
      {"read_primary_selection", as_task<NoState>(arguments<std::uint64_t>("withinMs"), read_primary_selection)},
      {"save_instagram_image",
       as_task<Backend>(instagram_image_save_arguments, [](shell::App& app, const Backend& backend,
                                                           InstagramImageSaveRequest request) {
         return save_instagram_image(document_context(app, backend), std::move(request));
       })},
  };
  return table;
}

}  // namespace

bool invoke_handler(shell::App& app, shell::Invocation& call) {
  const auto& table = command_table();
  const auto found = table.find(call.command);
  if (found == table.end()) return false;
  // The row may have moved the call into a task by the time it returns, so call is not to be read
  // after this. The true below means the call was taken over, even if its answer is a refusal.
  found->second(app, call);
  return true;
}

}  // namespace penwise
