/*
 * Carries one post from the page to a blog. The input is parsed and bounded, the operation gate
 * and the file operation are taken, a session is opened, and the transfer map decides between
 * creating a draft and updating the recorded one. Both ways meet in record_saved_post, which
 * stores the post id and two digests before a publish request goes out. The coroutines share one
 * Send that borrows from frames further up, so they have to finish inside submit_post. Changes to
 * the map reach the disk through save_transfers before the next step relies on them.
 */
#include "blogger/submit.h"

#include "blogger/blogger_client.h"
#include "blogger/posts.h"
#include "blogger/transfers.h"
#include "platform/text.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>

namespace penwise {

namespace {

constexpr std::size_t kMaxDocumentIdUnits = 120;
constexpr std::size_t kMaxTitleUnits = 200;
// Compared with content.size(), so it counts bytes, not letters: text made of two-byte letters
// reaches it at 450,000 letters.
constexpr std::size_t kMaxContentBytes = 900'000;
constexpr std::size_t kMaxLabels = 20;
constexpr std::size_t kMaxLabelUnits = 100;
// Wider than kMaxLabelUnits, so a label of 150 units already on Blogger survives an update
// although the page could not send it.
constexpr std::size_t kMaxRemoteLabelUnits = 200;

bool is_success(int status) { return status >= 200 && status <= 299; }

// Only ASCII letters are folded: "News" equals "news", while "Çay" and "çay" remain two labels.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return platform::ascii_lower(a) == platform::ascii_lower(b);
}

// The pointer leads into `value` and is good only while that value lives unchanged. A value that
// is not an object answers null, just as a missing name does.
const boost::json::value* member(const boost::json::value& value, std::string_view name) {
  const auto* object = value.if_object();
  return object ? object->if_contains(name) : nullptr;
}

boost::json::value member_or_null(const boost::json::value& value, std::string_view name) {
  const auto* found = member(value, name);
  return found ? *found : boost::json::value(nullptr);
}

// All or nothing: one element that is not a string rejects the whole list, while an empty array
// gives an empty list.
std::optional<std::vector<std::string>> string_list(const boost::json::value& value) {
  const auto* array = value.if_array();
  if (!array) return std::nullopt;
  std::vector<std::string> list;
  for (const auto& item : *array) {
    if (!item.is_string()) return std::nullopt;
    list.emplace_back(item.get_string());
  }
  return list;
}

// What one send knows once the account's blogs are listed.
struct Send {
  // The references belong to the callers; only the two strings at the end are owned. A Send must
  // not outlive the session and post it was built from.
  base::Runtime& runtime;
  const BloggerBackend& blogger;
  const BloggerSession& session;
  const BlogSummary& blog;
  const BloggerPost& post;
  std::string key;    // the transfer key of blog and document
  std::string local;  // the digest of what is sent
};

// The job owns its path and map, so it does not depend on the caller's frame. Callers pass a copy
// when they still need the map and move it when they do not.
base::Task<Result<void>> save_transfers(const Send& send, TransferMap transfers) {
  return run_blocking_or(
      send.runtime,
      [path = send.blogger.transfers_path, transfers = std::move(transfers)] { return write_transfers(path, transfers); },
      kTransferUnsafe);
}

// The first send of this document to this blog: the record says pending and is durable before the
// create request goes out. The created post, or why it is not known.
base::Task<Result<boost::json::value>> create_draft(const Send& send, TransferMap transfers) {
  // A record without a post id is a pending one. If the process ends after this save, the next
  // send finds the key, enters update_draft and stops at the missing id instead of creating a
  // second post.
  transfers[send.key] = TransferRecord{std::nullopt, send.local, std::nullopt};
  // Copied, not moved: a refusal below erases the key from this same map and saves it again.
  auto pending = save_transfers(send, transfers);
  if (const auto saved = co_await std::move(pending); !saved) co_return saved.failure();

  auto creating = send.session.client->send(
      blogger_api_request(platform::HttpMethod::post, create_post_address(send.blogger, send.blog.id),
                          send.session.access_token, kPostReplyCap,
                          boost::json::serialize(post_request_body(send.post, nullptr))));
  const platform::HttpResult created = co_await std::move(creating);
  // Without a reply the post may or may not exist, so the pending record is left in place.
  if (!created.ok()) co_return fail(kDraftUnverified);
  switch (created.reply().status) {
    case 400:
    case 401:
    case 403:
    case 404:
    case 413:
    case 429: {
      // Blogger clearly refused: no draft exists, and the next send may try again.
      transfers.erase(send.key);
      // If this save fails, its failure is reported instead of the refusal, because the file may
      // still hold the pending record.
      auto removing = save_transfers(send, std::move(transfers));
      if (const auto removed = co_await std::move(removing); !removed) co_return removed.failure();
      co_return fail(kDraftRefused);
    }
    // Other codes prove no refusal. A 500 ends at the success check below with the record still
    // pending; a 200 passes it.
    default:
      break;
  }
  if (!is_success(created.reply().status)) co_return fail(kDraftUnverified);
  auto reply = read_json_reply(created);
  if (!reply) co_return fail(kDraftUnverified);
  co_return std::move(reply).value();
}

// A later send: the post as Blogger holds it must be what was last seen. Either the answer at once
// (a live post sent unchanged) or the saved post to record.
struct Saved {
  // When set, there is nothing to record and `reply` is null; when empty, `reply` goes on to
  // record_saved_post.
  std::optional<BloggerReceipt> answer;
  boost::json::value reply;
};

base::Task<Result<Saved>> update_draft(const Send& send, const TransferRecord& record) {
  // An earlier create was never confirmed. There is no id to fetch, and creating again could
  // duplicate the post.
  if (!record.post_id) co_return fail(kDraftUnverified);
  auto fetching =
      fetch_post(*send.session.client, send.blogger, send.session.access_token, send.blog.id, *record.post_id);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return fetched.failure();
  const auto receipt = checked_post_reply(*fetched, send.blog, *record.post_id);
  if (!receipt) co_return fail(kBloggerFailed);
  // Decided before the remote digest is compared, so edits made on Blogger after publishing do not
  // matter here: an unchanged document gets its receipt again, a changed one is refused.
  if (receipt->status == "LIVE") {
    if (send.local != record.local_digest) co_return fail(kAlreadyPublished);
    co_return Saved{*receipt, boost::json::value(nullptr)};
  }
  // The digest leaves labels out, so labels changed on Blogger do not stop the send;
  // post_request_body merges them instead.
  if (!record.remote_digest || *record.remote_digest != remote_post_digest(*fetched)) {
    co_return fail(kDraftChangedOnBlogger);
  }
  // Both sides are unchanged, so no patch is sent. The fetched post continues as if just saved,
  // which lets a second send publish a draft that the first one only stored.
  if (send.local == record.local_digest) co_return Saved{std::nullopt, std::move(fetched).value()};
  auto updating = send_blogger_request(
      *send.session.client,
      blogger_api_request(platform::HttpMethod::patch,
                          update_post_address(send.blogger, send.blog.id, *record.post_id), send.session.access_token,
                          kPostReplyCap, boost::json::serialize(post_request_body(send.post, &*fetched))));
  auto updated = co_await std::move(updating);
  if (!updated) co_return updated.failure();
  co_return Saved{std::nullopt, std::move(updated).value()};
}

// The post's state after a save, checked and recorded with the digests of both sides.
struct Recorded {
  BloggerReceipt receipt;
  boost::json::value state;
};

base::Task<Result<Recorded>> record_saved_post(const Send& send, TransferMap transfers, boost::json::value saved) {
  const auto* id = member(saved, "id");
  // The id is checked before it goes into an address or the record. After a create, failing here
  // leaves the record pending.
  if (!id || !id->is_string() || !is_blogger_id(id->get_string())) co_return fail(kDraftUnverified);
  // Copied because `id` points into `saved`, which the next line moves from.
  const std::string post_id(id->get_string());
  boost::json::value state = std::move(saved);
  // A reply without a status is replaced by a fresh fetch, so that the receipt and the remote
  // digest describe the same state.
  if (const auto* status = member(state, "status"); !status || status->is_null()) {
    auto fetching = fetch_post(*send.session.client, send.blogger, send.session.access_token, send.blog.id, post_id);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return fetched.failure();
    state = std::move(fetched).value();
  }
  auto receipt = checked_post_reply(state, send.blog, post_id);
  if (!receipt) co_return fail(kDraftUnverified);
  // The remote digest comes from what Blogger returned, not from what was sent. If Blogger
  // rewrites the HTML on saving, the next send therefore does not mistake that for an edit by the
  // user.
  transfers[send.key] = TransferRecord{post_id, send.local, remote_post_digest(state)};
  auto recording = save_transfers(send, std::move(transfers));
  if (const auto recorded = co_await std::move(recording); !recorded) co_return recorded.failure();
  co_return Recorded{std::move(receipt).value(), std::move(state)};
}

// Publishes the recorded draft, unless Blogger changed the HTML it was given. Whatever the publish
// request answers, only a post read back as live counts as published.
base::Task<Result<BloggerReceipt>> publish_draft(const Send& send, const Recorded& draft) {
  // Both texts are trimmed first, so a line break added at the end passes, while a changed tag
  // inside stops the publish. The draft is already saved and recorded by then.
  const auto* content = member(draft.state, "content");
  if (!content || !content->is_string() ||
      platform::trim_white_space(content->get_string()) != platform::trim_white_space(send.post.content)) {
    co_return fail(kHtmlAltered);
  }
  const std::string& post_id = draft.receipt.post_id;
  auto publishing = send.session.client->send(
      blogger_api_request(platform::HttpMethod::post, publish_post_address(send.blogger, send.blog.id, post_id),
                          send.session.access_token, kPostReplyCap));
  const platform::HttpResult published = co_await std::move(publishing);
  // A failed request may still carry an HTTP status; 0 means there is none to show.
  const int status = published.ok() ? published.reply().status : published.error().status;
  if (published.ok() && is_success(status)) {
    if (const auto reply = read_json_reply(published)) {
      if (auto receipt = checked_post_reply(*reply, send.blog, post_id); receipt && receipt->status == "LIVE") {
        co_return std::move(receipt).value();
      }
    }
  }
  // Only a known status outside 2xx is worth showing: 503 adds a sentence, while 0 or 200 adds
  // nothing.
  const std::string detail =
      status != 0 && !is_success(status) ? " Blogger yanıtı HTTP " + std::to_string(status) + "." : "";
  // Reached after an error, an unreadable reply or one that is not live. The request may have
  // taken effect even though its answer was lost, so the post itself is asked.
  auto fetching = fetch_post(*send.session.client, send.blogger, send.session.access_token, send.blog.id, post_id);
  const auto fetched = co_await std::move(fetching);
  // The fetch failure only gives both branches one type; its text is replaced by the message
  // below.
  const auto receipt = fetched ? checked_post_reply(*fetched, send.blog, post_id) : Result<BloggerReceipt>(fetched.failure());
  if (!receipt) {
    co_return fail("Blogger yayın durumunu doğrulayamadı." + detail +
                   " Yeniden denendiğinde önce aynı yazının durumu kontrol edilecek.");
  }
  // The transfer record is not rewritten after publishing. It has no field for the status, and
  // update_draft learns it from Blogger on the next send.
  if (receipt->status == "LIVE") co_return *receipt;
  co_return fail("Blogger yazıyı taslakta bıraktı." + detail + " Yeniden yayınladığında Penwise aynı taslağı kullanacak.");
}

// Everything after the checks, with the gate and the file operation held by the caller.
base::Task<Result<boost::json::value>> submit_post(base::Runtime& runtime, const BloggerBackend& blogger,
                                            const BloggerPost& post, bool publish) {
  auto opening = open_blogger_session(runtime, blogger);
  const auto session = co_await std::move(opening);
  if (!session) co_return session.failure();
  const BlogSummary* blog = find_listed_blog(session->blogs, post.blog_id);
  if (!blog) co_return fail(kBlogNotListed);
  // Hashing an array keeps the two ids apart: "1" with "23" and "12" with "3" give different texts
  // and so different keys. The same document has a separate record for each blog.
  const Send send{runtime, blogger, *session, *blog, post,
                  json_digest(boost::json::array{boost::json::value(post.blog_id), boost::json::value(post.document_id)}),
                  local_post_digest(post)};

  // The whole map is read here and written back later, so a second send in between could lose a
  // record. The file operation held by blogger_submit keeps one out.
  auto reading = run_blocking_or(
      runtime, [path = blogger.transfers_path] { return read_transfers(path); }, kTransferUnsafe);
  auto transfers = co_await std::move(reading);
  if (!transfers) co_return transfers.failure();

  boost::json::value saved;
  if (const auto found = transfers->find(send.key); found == transfers->end()) {
    // The pending entry goes into this copy only. The map here still lacks it, which is harmless
    // because record_saved_post sets the same key anew.
    auto creating = create_draft(send, *transfers);
    auto created = co_await std::move(creating);
    if (!created) co_return created.failure();
    saved = std::move(created).value();
  } else {
    auto updating = update_draft(send, found->second);
    auto updated = co_await std::move(updating);
    if (!updated) co_return updated.failure();
    // The post is live and unchanged, so it is neither recorded nor published again, whatever
    // `publish` says.
    if (updated->answer) co_return updated->answer->to_json();
    saved = std::move(updated->reply);
  }

  auto recording = record_saved_post(send, std::move(transfers).value(), std::move(saved));
  const auto recorded = co_await std::move(recording);
  if (!recorded) co_return recorded.failure();
  if (!publish || recorded->receipt.status == "LIVE") co_return recorded->receipt.to_json();
  auto publishing = publish_draft(send, *recorded);
  const auto published = co_await std::move(publishing);
  if (!published) co_return published.failure();
  co_return published->to_json();
}

}  // namespace

std::optional<BloggerPost> post_from_json(const boost::json::value& value) {
  static constexpr std::string_view kMembers[] = {"blogId", "documentId", "title", "content", "labels"};
  const boost::json::value* values[5] = {};
  if (const auto* array = value.if_array()) {
    if (array->size() != 5) return std::nullopt;
    for (std::size_t i = 0; i < 5; ++i) values[i] = &(*array)[i];
  } else if (const auto* object = value.if_object()) {
    // Five members with all five names found leave no room for an unknown one. With "tags" in
    // place of "labels" the count fits, but the last entry stays null and is rejected below.
    if (object->size() != 5) return std::nullopt;
    for (std::size_t i = 0; i < 5; ++i) values[i] = object->if_contains(kMembers[i]);
  } else {
    return std::nullopt;
  }
  BloggerPost post;
  // Must keep the order of kMembers, since both are walked with the same index; the labels are the
  // fifth value.
  std::string* texts[] = {&post.blog_id, &post.document_id, &post.title, &post.content};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!values[i] || !values[i]->is_string()) return std::nullopt;
    *texts[i] = std::string(values[i]->get_string());
  }
  auto labels = values[4] ? string_list(*values[4]) : std::nullopt;
  if (!labels) return std::nullopt;
  post.labels = std::move(*labels);
  return post;
}

Result<void> validate_post(const BloggerPost& post) {
  // An empty label list is valid, but empty content is not. The number of labels is checked before
  // the labels are walked.
  const bool valid =
      is_blogger_id(post.blog_id) && is_bounded_text(post.document_id, kMaxDocumentIdUnits) &&
      is_bounded_text(post.title, kMaxTitleUnits) && !post.content.empty() && post.content.size() <= kMaxContentBytes &&
      post.content.find('\0') == std::string::npos && post.labels.size() <= kMaxLabels &&
      std::all_of(post.labels.begin(), post.labels.end(),
                  [](const std::string& label) { return is_bounded_text(label, kMaxLabelUnits); });
  if (!valid) return fail(kInvalidPost);
  return {};
}

// Order and letter case count, so merely swapping two labels makes the document differ from its
// record. Changing this layout would make recorded documents look changed.
std::string local_post_digest(const BloggerPost& post) {
  boost::json::array labels;
  for (const auto& label : post.labels) labels.emplace_back(label);
  return json_digest(boost::json::array{boost::json::value(post.title), boost::json::value(post.content), std::move(labels)});
}

// Compared with stored digests: with another layout, update_draft would take recorded drafts for
// edited ones.
std::string remote_post_digest(const boost::json::value& post) {
  return json_digest(boost::json::array{member_or_null(post, "title"), member_or_null(post, "content")});
}

boost::json::object post_request_body(const BloggerPost& post, const boost::json::value* remote_post) {
  std::vector<std::string> labels;
  // With a null `remote_post`, as on the first send, the body holds only the post's own labels.
  if (const auto* remote = remote_post ? member(*remote_post, "labels") : nullptr; remote && remote->is_array()) {
    for (const auto& label : remote->get_array()) {
      if (label.is_string() && is_bounded_text(label.get_string(), kMaxRemoteLabelUnits)) {
        labels.emplace_back(label.get_string());
      }
    }
  }
  for (const auto& label : post.labels) {
    // `labels` grows during the loop, so repeats within the post collapse too. Remote ["News",
    // "go"] with ["news", "Rust", "rust"] gives ["News", "go", "Rust"]: the first spelling wins,
    // and a label dropped from the document stays on the post.
    const bool known =
        std::any_of(labels.begin(), labels.end(), [&](const std::string& kept) { return same_ignoring_ascii_case(kept, label); });
    if (!known) labels.push_back(label);
  }
  boost::json::array label_values;
  for (auto& label : labels) label_values.emplace_back(std::move(label));
  boost::json::object body;
  body["content"] = post.content;
  body["labels"] = std::move(label_values);
  body["title"] = post.title;
  return body;
}

// The backend, workspace and post are taken by value, so this frame owns what submit_post uses by
// reference.
base::Task<Result<boost::json::value>> blogger_submit(base::Runtime& runtime, BloggerBackend blogger,
                                               std::shared_ptr<Backend> workspace, BloggerPost post, bool publish) {
  if (const auto valid = validate_post(post); !valid) co_return valid.failure();
  // Does not wait: a send that gets no permit is answered as busy. The permit is held until this
  // coroutine ends.
  const auto permit = blogger.operation_gate->try_acquire();
  if (!permit) co_return fail(kBloggerBusy);
  if (!workspace) co_return fail(kLocalStoreUnavailable);
  // The send is the one file operation of the process until it ends: no save, export or print
  // runs beside it, and a close waits for it.
  auto beginning = begin_file_operation(runtime, *workspace);
  // The guard's destructor clears operation_active, so it has to stay a named local until the send
  // is over.
  const auto operation = co_await std::move(beginning);
  if (!operation) co_return operation.failure();
  auto submitting = submit_post(runtime, blogger, post, publish);
  // Awaited here rather than handed to the caller, because the permit, the guard and the post must
  // outlive submit_post.
  co_return co_await std::move(submitting);
}

}  // namespace penwise
