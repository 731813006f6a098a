/*
 * Completes the error of a failed gateway generation with a sentence about its charge. The
 * exchange's progress first decides whether the charge may still be open, and if so a receipt is
 * requested at an address derived from the connection's model list. That request has its own
 * deadline and cancellation token. A receipt that cannot be had is not an error in itself: the
 * record already held, or one with status "unknown", supplies the sentence instead.
 */
#include "ai/billing_receipt.h"

#include "ai/api_request.h"
#include "ai/endpoints.h"

namespace penwise {

namespace {

constexpr std::size_t kReceiptCap = 16'384;
constexpr std::string_view kReceiptPath = "/api/billing/operations/";
constexpr std::string_view kListPathEnd = "/v1/models";

// One receipt request with the connection's credentials; its record or why there is none.
base::Task<Result<boost::json::object>> ask_for_receipt(ResolvedConnection connection, ProviderContext context,
                                                        std::string url, std::string operation_id,
                                                        std::stop_token stop) {
  auto client = shared_http_client(*context.requests);
  if (!client) co_return client.failure();
  auto headers = auth_headers(connection);
  if (!headers) co_return headers.failure();
  platform::HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers).value();
  request.stop = stop;
  auto sending = send_api_request(*client, std::move(request), kReceiptCap, connection.provider);
  Result<ApiReply> reply = co_await std::move(sending);
  if (!reply) co_return reply.failure();
  // Only the body is moved out; the headers stay in the reply and are read on the next line. An
  // operation id there that differs from ours makes the parse fail, so another operation's charge
  // is not reported.
  const boost::json::value body(std::move(reply->body));
  co_return parse_billing(reply->headers, &body, operation_id);
}

}  // namespace

base::Task<std::optional<boost::json::object>> fetch_billing_receipt(ResolvedConnection connection,
                                                                     ProviderContext context,
                                                                     std::string operation_id) {
  auto list = endpoint_url(connection, "models");
  // The receipt path is built by cutting this ending off, so an address with another ending gives
  // no receipt.
  if (!list || !list->path.ends_with(kListPathEnd)) co_return std::nullopt;
  platform::Url receipt = std::move(*list);
  // The ending has 10 characters: "/gw/v1/models" keeps "/gw" and becomes
  // "/gw/api/billing/operations/" plus the id, while a bare "/v1/models" keeps an empty prefix.
  receipt.path =
      receipt.path.substr(0, receipt.path.size() - kListPathEnd.size()) + std::string(kReceiptPath) + operation_id;

  // The captures are copies and are passed on by value, so the coroutine holds its own data and
  // does not depend on this lambda staying alive.
  ApiOperation<boost::json::object> asking = [connection, context, url = receipt.href(),
                                              operation_id](std::stop_token stop) {
    return ask_for_receipt(connection, context, url, operation_id, stop);
  };
  // A token of its own: the generation's may already be cancelled, and the receipt is wanted then too.
  auto racing =
      run_with_deadline<boost::json::object>(CancellationToken(), context.receipt_limit, "", std::move(asking));
  Result<boost::json::object> record = co_await std::move(racing);
  if (!record) co_return std::nullopt;
  co_return std::move(record).value();
}

base::Task<std::string> billing_follow_up(std::string error, ExchangeProgress progress, ResolvedConnection connection,
                                          ProviderContext context, std::string operation_id) {
  if (!progress.dispatched) co_return error;
  // Without a record this is an empty view, which equals none of the statuses tested below.
  const std::string_view reported = progress.billing ? billing_status(*progress.billing) : std::string_view();
  const int status = progress.http_status.value_or(0);
  // A missing HTTP status leaves the outcome unknown, and a 2xx here means the gateway answered
  // but the generation still failed. A 400 without a billing record returns the error unchanged; a
  // 400 reported as "insufficient" gets its note without a fetch.
  const bool receipt_needed = reported == "pending" || reported == "executing" || reported == "reserved" ||
                              !progress.http_status || status == 409 || (status >= 500 && status <= 599) ||
                              (status >= 200 && status <= 399);
  if (!receipt_needed && reported != "insufficient") co_return error;

  std::optional<boost::json::object> record;
  if (receipt_needed) {
    auto fetching = fetch_billing_receipt(connection, context, operation_id);
    record = co_await std::move(fetching);
  }
  // A fetched receipt wins over the record from the exchange; the made-up record comes last, so a
  // note can still name the operation.
  if (!record) record = progress.billing;
  if (!record) record = boost::json::object{{"operationId", operation_id}, {"status", "unknown"}};
  const std::string note = billing_status_message(boost::json::value(*record));
  // The final record is tested, not the earlier status, so a receipt that says "insufficient" also
  // replaces the error.
  if (billing_status(*record) == "insufficient") co_return note;
  co_return error + " " + note;
}

}  // namespace penwise
