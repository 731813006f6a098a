// Gateway billing: operation ids, the billing record of headers and bodies, its sentences, and the
// receipt of a failed generation with every way it can go.

#include "ai/billing.h"
#include "ai/billing_receipt.h"
#include "tests/ai/protocol_support.h"
#include "tests/fakes/ai_peers.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace penwise {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Pins down how a gateway operation id is formed, how headers and body merge into one billing
// record, which sentence a record yields, and what a failed generation finally tells the user. The
// first three tests call the functions directly with tables of input and expected text. The last
// one runs the whole follow-up against a fake gateway, where the reply's status and record decide
// whether a receipt is fetched and which sentence is added. All but the sentence table use this
// one id as the operation that replies and receipts must name.
constexpr std::string_view kOperation = "27771868-c8e3-8241-a0a7-29e3269c6dde";

TEST(Billing, OperationIds) {
  // The SHA-256 of ["penwise-gateway","conn-1","req-1"], version 8 and the RFC 9562 variant set.
  EXPECT_EQ(gateway_operation_id("conn-1", "req-1"), kOperation);
  // The same connection and request give the same id again, so a repeated request names the same
  // operation; another connection gives another id.
  EXPECT_EQ(gateway_operation_id("conn-1", "req-1"), gateway_operation_id("conn-1", "req-1"));
  EXPECT_NE(gateway_operation_id("conn-2", "req-1"), kOperation);
  // A request id that is already a hyphenated UUID is taken over in lower case instead of being
  // hashed.
  EXPECT_EQ(gateway_operation_id("conn-1", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"),
            "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  // Without hyphens the id is hashed like other text. Position 14 holds the version digit: taken
  // over it would be the 1 of 11d3, while a hashed id has 8 there.
  EXPECT_EQ(gateway_operation_id("c", "3F2504E04F8911D39A0C0305E82C3301").substr(14, 1), "8");
}

// Returns the record as JSON text, or the error sentence, so one string comparison covers both.
// Key order therefore counts: the expected records list their keys alphabetically.
std::string record(const platform::HttpHeaders& headers, const std::string& body) {
  // Empty text is not valid JSON and would make the parser throw, so an empty body is passed on as
  // a null pointer, meaning a reply without a body.
  const json::value parsed = body.empty() ? json::value() : json::parse(body);
  const auto parsed_record = parse_billing(headers, body.empty() ? nullptr : &parsed, kOperation);
  return parsed_record ? json::serialize(*parsed_record) : parsed_record.error();
}

TEST(Billing, RecordsOfHeadersAndBodies) {
  const std::string id(kOperation);
  // The expected id in capitals. It is accepted as the same operation, and the record carries the
  // lower-case form.
  const std::string upper = "27771868-C8E3-8241-A0A7-29E3269C6DDE";
  // The answer when any given operation id is wrong: another id, extra bytes at the end, a number
  // or null. A null in the body spoils the reply even when the header names the right id.
  const std::string mismatch(kOperationMismatch);
  // The fallback when the id raises no objection but status or amounts are missing, malformed or
  // contradictory. It names the expected operation and claims nothing about the charge.
  const std::string unknown = R"({"operationId":")" + id + R"(","status":"unknown"})";
  // Values may come from headers, the top level of the body or a nested billing object, and all
  // sources must agree: 5 and 5.0 do, while settled beside released, or 5 beside null, do not.
  // Null in every place counts as absent. A charge must fit its status and reservation: settled
  // with 12 of 12 passes, 12 of 10 becomes unknown but keeps the valid reservation, and released
  // needs a charge of 0. Reservations are whole numbers from 1 to 2147483647, so 0, 2.5, "+5" and
  // 2147483648 are refused.
  const struct {
    platform::HttpHeaders headers;
    // Empty for a reply without a body.
    std::string body;
    std::string expected;
  } cases[] = {
      {{{"x-morvane-operation-id", id}, {"x-morvane-billing-status", "reserved"}},
       "",
       R"({"operationId":")" + id + R"(","status":"reserved"})"},
      {{{"X-Morvane-Operation-Id", upper}},
       R"({"billing_status":"pending"})",
       R"({"operationId":")" + id + R"(","status":"pending"})"},
      {{{"x-morvane-operation-id", id}}, R"({"billing":{"billing_operation_id":null}})", mismatch},
      {{{"x-morvane-operation-id", "00000000-0000-4000-8000-000000000000"}}, "", mismatch},
      {{{"x-morvane-operation-id", id + "\xc3\xbc"}}, "", mismatch},
      {{}, R"({"morvane_billing":{"billing_operation_id":7}})", mismatch},
      {{{"x-morvane-billing-status", "settled"}, {"x-morvane-charged-attach", "3"}}, "", unknown},
      {{{"x-morvane-operation-id", id}, {"x-morvane-billing-status", "settled"}, {"x-morvane-charged-attach", "12"}},
       R"({"reserved_attach":10})",
       R"({"operationId":")" + id + R"(","reservedAttach":10,"status":"unknown"})"},
      {{{"x-morvane-operation-id", id}, {"x-morvane-billing-status", "settled"}, {"x-morvane-charged-attach", "12"}},
       R"({"reserved_attach":12.0,"output_token_limit":"4096"})",
       R"({"chargedAttach":12,"operationId":")" + id +
           R"(","outputTokenLimit":4096,"reservedAttach":12,"status":"settled"})"},
      {{{"x-morvane-operation-id", id}, {"x-morvane-reserved-attach", "5"}},
       R"({"billing":{"reserved_attach":5.0,"billing_status":"executing"}})",
       R"({"operationId":")" + id + R"(","reservedAttach":5,"status":"executing"})"},
      {{{"x-morvane-operation-id", id}}, R"({"billing_status":"released","charged_attach":3})", unknown},
      {{{"x-morvane-operation-id", id}},
       R"({"billing_status":"released","charged_attach":0})",
       R"({"chargedAttach":0,"operationId":")" + id + R"(","status":"released"})"},
      {{{"x-morvane-operation-id", id}},
       R"({"billing_status":"insufficient","charged_attach":"0","reserved_attach":40})",
       R"({"chargedAttach":0,"operationId":")" + id + R"(","reservedAttach":40,"status":"insufficient"})"},
      {{{"x-morvane-operation-id", id}, {"x-morvane-billing-status", "settled"}},
       R"({"billing_status":"released"})",
       unknown},
      {{{"x-morvane-operation-id", id}}, R"({"billing_status":"pending","billing":{"billing_status":null}})", unknown},
      {{{"x-morvane-operation-id", id}}, R"({"billing_status":"unknown"})", unknown},
      {{{"x-morvane-operation-id", id}},
       R"({"billing_status":"pending","reserved_attach":5,"billing":{"reserved_attach":null}})",
       unknown},
      {{{"x-morvane-operation-id", id}},
       R"({"billing_status":"pending","reserved_attach":null,"morvane_billing":{"reserved_attach":null}})",
       R"({"operationId":")" + id + R"(","status":"pending"})"},
      {{{"x-morvane-operation-id", id}}, R"({"billing_status":"pending","reserved_attach":2147483648})", unknown},
      {{{"x-morvane-operation-id", id}}, R"({"billing_status":"pending","reserved_attach":"01234567890"})", unknown},
      {{{"x-morvane-operation-id", id}}, R"({"billing_status":"pending","reserved_attach":"+5"})", unknown},
      {{{"x-morvane-operation-id", id}}, R"({"billing_status":"pending","reserved_attach":0})", unknown},
      {{{"x-morvane-operation-id", id}}, R"({"billing_status":"pending","reserved_attach":2.5})", unknown},
      {{{"x-morvane-operation-id", id}, {"x-morvane-reserved-attach", "2147483647"}},
       R"({"billing_status":"settled","charged_attach":2147483647,"reserved_attach":3,"output_token_limit":[1]})",
       R"({"operationId":")" + id + R"(","status":"unknown"})"},
  };
  // Rows have no names, so a failure reports its position, counted from 0.
  int index = 0;
  for (const auto& row : cases) {
    EXPECT_EQ(record(row.headers, row.body), row.expected) << "case " << index;
    ++index;
  }
}

TEST(Billing, StatusSentences) {
  const std::string id(kOperation);
  // Shows how gaps in a record surface in the text. A settled record without a charge prints null
  // as the amount, an operation id that is not a string leaves its place empty, and a status that
  // is not a string gets the sentence for unknown. Insufficient mentions the needed reservation
  // only when the record has one, as with 40.
  const struct {
    std::string billing;
    std::string sentence;
  } cases[] = {
      {R"({"chargedAttach":12,"operationId":"op","status":"settled"})",
       "Gateway işlemi tamamladı; 12 Plinks tahsil edildi. Yanıt Penwise’a ulaşmadı; aynı işi körlemesine yeniden "
       "üretmeyin. İşlem: op."},
      {R"({"operationId":"op","status":"settled"})",
       "Gateway işlemi tamamladı; null Plinks tahsil edildi. Yanıt Penwise’a ulaşmadı; aynı işi körlemesine yeniden "
       "üretmeyin. İşlem: op."},
      {R"({"operationId":"op","status":"released"})",
       "Gateway bu işlem için ücret alınmadığını doğruladı. Yeni bir istek başlatabilirsiniz. İşlem: op."},
      {R"({"operationId":"op","status":"executing"})",
       "Gateway işlemi hâlâ bekliyor veya yürütüyor. Kesin ücret henüz bildirilmedi; yeniden üretim başlatmadan önce "
       "bekleyin. İşlem: op."},
      {R"({"operationId":"op","reservedAttach":3,"status":"pending"})",
       "Gateway bu işlem için inceleme bekliyor durumunu bildirdi. Ayrılan Plinks kesin ücret değildir; aynı işi "
       "yeniden "
       "üretmeden önce Gateway hesabından kontrol edin. İşlem: op."},
      {R"({"chargedAttach":0,"operationId":"op","reservedAttach":40,"status":"insufficient"})",
       "Kullanılabilir Plinks bakiyesi bu istek için yetersiz. Bu istek için gereken ön ayırma: 40 Plinks. Gateway 0 "
       "Plinks tahsil edildiğini doğruladı. İşlem: op."},
      {R"({"chargedAttach":0,"operationId":"op","status":"insufficient"})",
       "Kullanılabilir Plinks bakiyesi bu istek için yetersiz. Gateway 0 Plinks tahsil edildiğini doğruladı. İşlem: "
       "op."},
      {R"({"operationId":"op","status":"unknown"})",
       "İşlem veya tahsilat durumu henüz doğrulanamadı. Kesin ücret makbuzu alınamadı; aynı işi yeniden üretmeden önce "
       "Gateway hesabından kontrol edin. İşlem: op."},
      {R"({"operationId":7,"status":3})",
       "İşlem veya tahsilat durumu henüz doğrulanamadı. Kesin ücret makbuzu alınamadı; aynı işi yeniden üretmeden önce "
       "Gateway hesabından kontrol edin. İşlem: ."},
  };
  for (const auto& row : cases)
    EXPECT_EQ(billing_status_message(json::parse(row.billing)), row.sentence) << row.billing;
}

// A receipt that comes at all comes well within its limit, however busy the machine; a slow one
// comes only after the test would have ended, so only the limit can end its wait.
constexpr auto kReceiptLimit = 3s;
constexpr auto kSlowReceipt = std::chrono::milliseconds(1h);

// What a failed gateway generation tells the user: by the status it got, the record of its reply
// (headers and body alike) and the receipt, which is fetched only where the charge may be open.
class BillingFollowUp : public ::testing::Test {
 protected:
  // Plays one failed generation through to its final message. The call blocks until the task has
  // ended, so the local connection and context outlive the coroutine that works with them.
  std::string follow_up(ExchangeProgress progress) {
    ProviderContext context = testing::test_context(authority);
    // Replaces the context's own limit, so that the row with a slow receipt ends after seconds.
    context.receipt_limit = kReceiptLimit;
    // The base address points at the fake gateway, which makes the receipt requests countable; the
    // key must turn up again in their authorization header.
    const ResolvedConnection connection{"conn-1", "Morvane", "gateway", gateway.base_url(), "sk-gateway"};
    return testing::run_task(
        runtime, billing_follow_up("Hata.", std::move(progress), connection, context, std::string(kOperation)));
  }

  // Counts receipt requests since the fixture was built. The peer keeps its requests across rows,
  // so a row's own share is the difference of two counts.
  std::size_t receipts() const {
    std::size_t count = 0;
    for (const auto& request : gateway.peer.requests()) count += request.target.starts_with("/api/billing/operations/");
    return count;
  }

  base::Runtime runtime;
  testing::TestAuthority authority;
  // Built from the authority, so it is declared after it and destroyed before it.
  testing::FakeGateway gateway{authority, {"m-1"}};
};

TEST_F(BillingFollowUp, Matrix) {
  using testing::ReceiptMode;
  const std::string id(kOperation);
  // Builds the record a reply carried. The amounts are the same for each status, 40 reserved and 0
  // charged, so a message with 7 can only stem from the receipt.
  const auto reported = [&](std::string_view status) {
    return json::object{{"operationId", id}, {"status", status}, {"reservedAttach", 40}, {"chargedAttach", 0}};
  };
  // The 7 is the charge the fake receipt reports in each row that gets a matching one.
  const std::string settled =
      "Gateway işlemi tamamladı; 7 Plinks tahsil edildi. Yanıt Penwise’a ulaşmadı; aynı işi "
      "körlemesine yeniden üretmeyin. İşlem: " +
      id + ".";
  const std::string unknown =
      "İşlem veya tahsilat durumu henüz doğrulanamadı. Kesin ücret makbuzu alınamadı; aynı işi "
      "yeniden üretmeden önce Gateway hesabından kontrol edin. İşlem: " +
      id + ".";
  // Expected where the reply said pending and no receipt exists: the reply's record then still
  // beats the unknown sentence.
  const std::string pending =
      "Gateway bu işlem için inceleme bekliyor durumunu bildirdi. Ayrılan Plinks kesin ücret "
      "değildir; aynı işi yeniden üretmeden önce Gateway hesabından kontrol edin. İşlem: " +
      id + ".";
  // Replaces the original error text instead of following it, because the lack of balance is
  // itself the reason for the failure. The 40 comes from the reply's record.
  const std::string insufficient =
      "Kullanılabilir Plinks bakiyesi bu istek için yetersiz. Bu istek için gereken ön "
      "ayırma: 40 Plinks. Gateway 0 Plinks tahsil edildiğini doğruladı. İşlem: " +
      id + ".";
  // A request that was not dispatched cannot have cost anything, so nothing is fetched. Without a
  // status, or with 200, 302, 409, 429, 502 or 504, the charge may be open and the receipt
  // decides. The rows with 400, 401 and 403 keep the plain error, and 402 with an insufficient
  // record is answered from the reply. The same record under 504 is not enough: the receipt is
  // fetched and its settled charge of 7 wins.
  const struct {
    bool dispatched;
    // Empty when the exchange broke off before a status arrived.
    std::optional<std::uint16_t> status;
    std::optional<std::string_view> reply_status;
    ReceiptMode receipt;
    std::string expected;
    // How many receipt requests the row may cause. A slow, missing or mismatched receipt still
    // counts as 1, so a failed fetch is not repeated.
    std::size_t receipts;
  } cases[] = {
      {false, std::nullopt, std::nullopt, ReceiptMode::fast, "Hata.", 0},
      {true, std::nullopt, std::nullopt, ReceiptMode::fast, "Hata. " + settled, 1},
      {true, std::nullopt, std::nullopt, ReceiptMode::slow, "Hata. " + unknown, 1},
      {true, std::nullopt, std::nullopt, ReceiptMode::missing, "Hata. " + unknown, 1},
      {true, std::nullopt, std::nullopt, ReceiptMode::mismatched, "Hata. " + unknown, 1},
      {true, 409, std::nullopt, ReceiptMode::fast, "Hata. " + settled, 1},
      {true, 502, "pending", ReceiptMode::missing, "Hata. " + pending, 1},
      {true, 200, std::nullopt, ReceiptMode::fast, "Hata. " + settled, 1},
      {true, 302, std::nullopt, ReceiptMode::fast, "Hata. " + settled, 1},
      {true, 429, "reserved", ReceiptMode::fast, "Hata. " + settled, 1},
      {true, 402, "insufficient", ReceiptMode::fast, insufficient, 0},
      {true, 400, "released", ReceiptMode::fast, "Hata.", 0},
      {true, 401, std::nullopt, ReceiptMode::fast, "Hata.", 0},
      {true, 403, "unknown", ReceiptMode::fast, "Hata.", 0},
      {true, 504, "insufficient", ReceiptMode::fast, "Hata. " + settled, 1},
  };
  int index = 0;
  for (const auto& row : cases) {
    // Set anew for each row before the follow-up starts, since the mode stays with the shared
    // gateway.
    gateway.answer_receipt(row.receipt, "settled", 7, kSlowReceipt);
    const std::size_t before = receipts();
    ExchangeProgress progress{row.dispatched, row.status, std::nullopt};
    // Left empty otherwise, as for a reply that carried no billing record.
    if (row.reply_status) progress.billing = reported(*row.reply_status);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(follow_up(std::move(progress)), row.expected) << "case " << index;
    // A slow receipt would take an hour, so ending sooner shows that the limit of three seconds
    // cut the wait short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kSlowReceipt) << "case " << index;
    EXPECT_EQ(receipts() - before, row.receipts) << "case " << index;
    ++index;
  }
  // The last row fetches a receipt, so the newest request is one and shows the method, path and
  // key used.
  const auto sent = gateway.peer.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().method, "GET");
  EXPECT_EQ(sent.back().target, "/api/billing/operations/" + id);
  EXPECT_EQ(sent.back().header("authorization"), std::vector<std::string>{"Bearer sk-gateway"});
}

}  // namespace
}  // namespace penwise
