/*
 * Answers the three news commands, tying each to the session epoch read at its start. A listing
 * command builds its request, reads the account's token on the blocking pool, sends both, and then
 * parses, checks and rewrites the reply. The epoch is compared again after the waits, so a reply
 * fetched for one session is not accepted in another. Article pages also fill the shared, locked
 * source list; opening a source looks its id up there, so a page has to be listed first.
 */
#include "news/news_commands.h"

#include "app/browser_opener.h"
#include "app/build_config.h"
#include "storage/settings.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <utility>

namespace penwise {

namespace {

namespace bj = boost::json;
using Reply = Result<bj::value>;

// The closing slash matters: a relative word replaces whatever follows the last slash, so
// "catalog" resolves to /api/penwise/news/catalog, but without the slash it would give
// /api/penwise/catalog.
constexpr std::string_view kNewsPath = "/api/penwise/news/";

struct Fetched {
  std::string body;
  std::string token;
};

Result<std::uint64_t> current_epoch(const AiBackend& ai) {
  auto epoch = session_epoch(ai);
  if (!epoch) return fail(kNewsSessionChanged);
  return epoch;
}

// A session whose epoch cannot be read counts as changed. For a command begun in epoch 4 only a 4
// passes; a 5 or a failed read ends it.
Result<void> check_session_unchanged(const AiBackend& ai, std::uint64_t epoch) {
  auto now = session_epoch(ai);
  if (!now || *now != epoch) return fail(kNewsSessionChanged);
  return {};
}

// The session token of the signed-in account, read from the settings store and the keyring on
// the blocking pool; every way of not getting one asks the user to connect the account.
base::Task<Result<std::string>> read_token(base::Runtime& runtime, const AiBackend& ai) {
  if (!ensure_not_closing(ai)) co_return fail(kNewsSignIn);
  auto job = [settings = ai.settings]() -> std::optional<Result<std::optional<std::string>>> {
    return with_settings_store(*settings, [](SettingsStore& store) { return read_session_token(store); });
  };
  std::optional<Result<std::optional<std::string>>> read;
  try {
    read = co_await runtime.run_blocking(std::move(job));
  } catch (...) {
    co_return fail(kNewsSignIn);
  }
  // Three layers are peeled in order: no answer at all, a failed read, and a read that found no
  // token. Each must be tested before the next dereference.
  if (!read || !*read || !**read) co_return fail(kNewsSignIn);
  co_return std::move(***read);
}

// Only 200 succeeds; even a 204 falls to the default and reads as unreachable. fetch_news relies
// on this when it takes the failure of a non-200 status without testing for one.
Result<void> status_answer(int status) {
  switch (status) {
    case 200: return {};
    case 401:
    case 403: return fail(kNewsSignIn);
    case 402: return fail(kNewsNeedsPlinks);
    case 422: return fail(kNewsQueryInvalid);
    case 429: return fail(kNewsRateLimited);
    default: return fail(kNewsUnreachable);
  }
}

// One request to the service with the account's bearer token; the body of a 200 reply within the
// cap, together with the token for the reply check.
base::Task<Result<Fetched>> fetch_news(base::Runtime& runtime, const NewsBackend& news, const AiBackend& ai,
                                       std::uint64_t epoch, platform::HttpRequest request) {
  auto token = co_await read_token(runtime, ai);
  if (!token) co_return token.failure();
  // Reading the token suspended the coroutine, and the account may have changed meanwhile. Without
  // this check the token of a new session could go out with a request begun in the old one.
  if (auto same = check_session_unchanged(ai, epoch); !same) co_return same.failure();
  request.headers.emplace_back("Authorization", "Bearer " + *token);
  request.body_cap = kNewsReplyCap;
  auto sent = co_await news.client->send(std::move(request));
  if (!sent) {
    const platform::HttpError& error = sent.error();
    // A known status says more than the transport error: a 429 whose body broke off is still
    // reported as the rate limit. With 0 or 200 only the kind of error is left to go by.
    if (error.status != 0 && error.status != 200) co_return status_answer(error.status).failure();
    co_return fail(error.kind == platform::HttpErrorKind::cap_exceeded ? kNewsReplyInvalid : kNewsUnreachable);
  }
  if (auto status = status_answer(sent.reply().status); !status) co_return status.failure();
  co_return Fetched{std::move(sent.reply().body), std::move(*token)};
}

// The record of the reply and its canonical text; refused when the text carries the token.
template <class Record>
Result<std::pair<Record, std::string>> checked_reply(const std::optional<Record>& record, std::string (*write)(const Record&),
                                                     const std::string& token) {
  if (!record) return fail(kNewsReplyInvalid);
  // Rewriting the record from its fields drops whatever else the body held, so the token search
  // covers exactly the text the answer is made from.
  std::string canonical = write(*record);
  if (canonical.find(token) != std::string::npos) return fail(kNewsReplyInvalid);
  return std::pair{*record, std::move(canonical)};
}

bj::value canonical_value(const std::string& canonical) { return bj::parse(canonical); }

// An unreadable body is refused first, then a changed session, then bad values; a readable reply
// of an old session is thus reported as a session change even when its values are wrong too.
Reply accept_categories(const AiBackend& ai, std::uint64_t epoch, const Fetched& fetched) {
  auto reply = checked_reply(read_categories(fetched.body), &serialize_categories, fetched.token);
  if (!reply) return reply.failure();
  if (auto same = check_session_unchanged(ai, epoch); !same) return same.failure();
  if (auto valid = validate_categories(reply->first); !valid) return valid.failure();
  return canonical_value(reply->second);
}

Result<void> record_open_sources(const NewsBackend& news, std::uint64_t epoch, const std::vector<Article>& articles) {
  auto list = news.open_sources->lock();
  if (!list) return fail(kNewsUnreachable);
  remember_open_sources(**list, epoch, articles);
  return {};
}

Result<platform::Url> handed_out_source(const NewsBackend& news, std::uint64_t epoch, std::string_view id) {
  auto list = news.open_sources->lock();
  if (!list) return fail(kNewsUnreachable);
  auto url = find_open_source(**list, epoch, id);
  if (!url) return fail(kNewsSourceGone);
  return std::move(*url);
}

// A page of a session that still holds is remembered for opening and answered canonically.
Reply accept_news_page(const NewsBackend& news, const AiBackend& ai, std::uint64_t epoch, const PreparedQuery& prepared,
                       const Fetched& fetched) {
  auto reply = checked_reply(read_news_page(fetched.body), &serialize_news_page, fetched.token);
  if (!reply) return reply.failure();
  if (auto same = check_session_unchanged(ai, epoch); !same) return same.failure();
  if (auto valid = validate_news_page(reply->first, prepared.limit, prepared.offset); !valid) return valid.failure();
  // Recording follows validation, so links of a malformed page never become openable. If the
  // session changes at this point, the check below refuses the page, and the entries stay under
  // the old epoch, where a look-up for the new one does not match them.
  if (auto recorded = record_open_sources(news, epoch, reply->first.articles); !recorded) return recorded.failure();
  if (auto same = check_session_unchanged(ai, epoch); !same) return same.failure();
  return canonical_value(reply->second);
}

// On the blocking pool, and only while the session is still the one the source was handed out in.
base::Task<Result<void>> open_news_source(base::Runtime& runtime, const NewsBackend& news, const AiBackend& ai,
                                          std::uint64_t epoch, std::string address) {
  // The epoch is compared inside the job, right before the browser call, because time passes while
  // the job waits for a thread.
  auto job = [ai, opener = news.services.opener, address = std::move(address), epoch]() -> std::optional<Result<void>> {
    if (auto same = check_session_unchanged(ai, epoch); !same) return same;
    return open_in_browser(*opener, address);
  };
  std::optional<Result<void>> opened;
  try {
    opened = co_await runtime.run_blocking(std::move(job));
  } catch (...) {
    co_return fail(kNewsSourceGone);
  }
  if (!opened) co_return fail(kNewsSourceGone);
  co_return std::move(*opened);
}

}  // namespace

NewsServices build_news_services() {
  return NewsServices{.base_address = std::string(build::kServiceBaseAddress) + std::string(kNewsPath),
                      .ca_file = std::nullopt,
                      .opener = std::make_shared<platform::ProcessOpener>(),
                      .request_limit = std::chrono::milliseconds(15'000)};
}

NewsBackend new_news_backend(NewsServices services) {
  platform::HttpClientConfig config;
  config.total_limit = services.request_limit;
  config.ca_file = services.ca_file;
  return NewsBackend{
      .client = platform::HttpClient::create(std::move(config)),
      .open_sources = std::make_shared<SharedOpenSourceList>(std::in_place),
      .services = std::move(services),
  };
}

void remember_open_sources(OpenSourceList& list, std::uint64_t epoch, const std::vector<Article>& articles) {
  // Replies may arrive out of order: with the list at epoch 5, a late page of epoch 4 must neither
  // empty it nor mix in.
  if (list.epoch > epoch) return;
  if (list.epoch < epoch) {
    list.entries.clear();
    list.epoch = epoch;
  }
  for (const Article& article : articles) {
    auto url = parse_publisher_url(article.source_url);
    if (!url) continue;
    // Removing the old entry first keeps one per id, with the latest address. With 250 entries,
    // ten articles of which two are already listed give 248 + 10 = 258, and the two oldest are
    // dropped.
    std::erase_if(list.entries, [&](const OpenSource& entry) { return entry.id == article.id; });
    list.entries.push_back({article.id, std::move(*url)});
  }
  while (list.entries.size() > kMaxOpenSources) list.entries.pop_front();
}

std::optional<platform::Url> find_open_source(const OpenSourceList& list, std::uint64_t epoch, std::string_view id) {
  if (list.epoch != epoch) return std::nullopt;
  const auto found =
      std::find_if(list.entries.begin(), list.entries.end(), [&](const OpenSource& entry) { return entry.id == id; });
  if (found == list.entries.end()) return std::nullopt;
  return found->url;
}

// The handles are taken by value and live in the coroutine frame, so the references given to
// fetch_news stay valid across its suspensions. The runtime is only borrowed and must outlive the
// task.
base::Task<Reply> news_categories(base::Runtime& runtime, NewsBackend news, AiBackend ai) {
  const auto url = news_categories_url(news.services.base_address);
  if (!url) co_return fail(kNewsReplyInvalid);
  if (!news.client) co_return fail(kNewsUnreachable);
  const auto epoch = current_epoch(ai);
  if (!epoch) co_return epoch.failure();
  platform::HttpRequest request;
  request.method = platform::HttpMethod::get;
  request.url = *url;
  auto fetched = co_await fetch_news(runtime, news, ai, *epoch, std::move(request));
  if (!fetched) co_return fetched.failure();
  co_return accept_categories(ai, *epoch, *fetched);
}

base::Task<Reply> news_articles(base::Runtime& runtime, NewsBackend news, AiBackend ai, NewsQuery query) {
  auto prepared = prepare_news_query(query, news.services.base_address);
  if (!prepared) co_return prepared.failure();
  if (!news.client) co_return fail(kNewsUnreachable);
  const auto epoch = current_epoch(ai);
  if (!epoch) co_return epoch.failure();
  platform::HttpRequest request;
  request.method = platform::HttpMethod::post;
  request.url = prepared->url;
  request.headers.emplace_back("Content-Type", "application/json");
  // An absent limit stays absent in the body, while prepared->limit already holds the default
  // against which the reply is checked.
  request.body = write_news_query(query);
  auto fetched = co_await fetch_news(runtime, news, ai, *epoch, std::move(request));
  if (!fetched) co_return fetched.failure();
  co_return accept_news_page(news, ai, *epoch, *prepared, *fetched);
}

base::Task<Reply> news_open_source(base::Runtime& runtime, NewsBackend news, AiBackend ai, std::string id) {
  if (!is_news_id(id)) co_return fail(kNewsSourceGone);
  const auto epoch = current_epoch(ai);
  if (!epoch) co_return epoch.failure();
  const auto url = handed_out_source(news, *epoch, id);
  if (!url) co_return url.failure();
  auto opened = co_await open_news_source(runtime, news, ai, *epoch, url->href());
  if (!opened) co_return opened.failure();
  co_return bj::value(nullptr);
}

}  // namespace penwise
