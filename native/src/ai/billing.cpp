#include "ai/billing.h"

#include "ai/endpoints.h"
#include "ai/pattern_cache.h"
#include "platform/crypto.h"
#include "platform/text.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace penwise {

namespace {

constexpr std::string_view kUuidPattern = "(?i)^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$";
constexpr std::int64_t kAmountLimit = 2'147'483'648;

constexpr std::array<std::string_view, 6> kKnownStatuses = {"reserved", "executing", "settled",
                                                            "released", "pending",   "insufficient"};

// One value of a billing field as the reply gave it: JSON from the body or a header's text, or a
// header whose bytes are no text.
struct Reported {
  bool unreadable = false;
  boost::json::value value;
};

struct Field {
  std::string_view header;
  std::string_view key;
};

std::vector<Reported> collect(const platform::HttpHeaders& headers, const boost::json::value* body, Field field) {
  std::vector<Reported> values;
  for (const auto& [name, value] : headers) {
    if (platform::ascii_lower(name) != field.header) continue;
    const auto text = header_text(value);
    if (text) {
      values.push_back({false, boost::json::value(*text)});
    } else {
      values.push_back({true, nullptr});
    }
  }
  if (body == nullptr || !body->is_object()) return values;
  const boost::json::object& top = body->get_object();
  const auto nested = [&](std::string_view key) -> const boost::json::object* {
    const boost::json::value* member = top.if_contains(key);
    return member != nullptr && member->is_object() ? &member->get_object() : nullptr;
  };
  for (const boost::json::object* place : {&top, nested("billing"), nested("morvane_billing")}) {
    if (place == nullptr) continue;
    if (const boost::json::value* found = place->if_contains(field.key)) values.push_back({false, *found});
  }
  return values;
}

// A whole, non-negative number below 2^31 (12.0 counts), or 1 to 10 ASCII digits with the same
// bounds.
std::optional<std::int64_t> amount(const Reported& reported) {
  if (reported.unreadable) return std::nullopt;
  const boost::json::value& value = reported.value;
  if (value.is_int64()) {
    if (value.get_int64() >= 0 && value.get_int64() < kAmountLimit) return value.get_int64();
    return std::nullopt;
  }
  if (value.is_uint64()) {
    if (value.get_uint64() < static_cast<std::uint64_t>(kAmountLimit))
      return static_cast<std::int64_t>(value.get_uint64());
    return std::nullopt;
  }
  if (value.is_double()) {
    const double number = value.get_double();
    if (number >= 0 && number < static_cast<double>(kAmountLimit) && std::floor(number) == number) {
      return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
  }
  if (value.is_string()) {
    const std::string_view digits = value.get_string();
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const std::int64_t number = std::stoll(std::string(digits));
    if (number < kAmountLimit) return number;
  }
  return std::nullopt;
}

struct Agreed {
  std::optional<std::int64_t> value;
  bool conflict = false;
};

// All nulls (or nothing): no value. All valid and equal: that value. Anything else: a conflict.
Agreed agree_on_amount(const std::vector<Reported>& values, std::int64_t minimum) {
  Agreed agreed;
  for (const Reported& reported : values) {
    if (!reported.unreadable && reported.value.is_null()) continue;
    const auto number = amount(reported);
    if (!number || *number < minimum || (agreed.value && *agreed.value != *number)) return {std::nullopt, true};
    agreed.value = number;
  }
  if (agreed.value &&
      std::any_of(values.begin(), values.end(), [](const Reported& r) { return !r.unreadable && r.value.is_null(); })) {
    return {std::nullopt, true};
  }
  return agreed;
}

std::string reservation_phrase(const boost::json::object& billing) {
  const boost::json::value* reserved = billing.if_contains("reservedAttach");
  const bool positive = reserved != nullptr && ((reserved->is_int64() && reserved->get_int64() > 0) ||
                                                (reserved->is_uint64() && reserved->get_uint64() > 0));
  return positive ? "Ayrılan Plinks kesin ücret değildir" : "Kesin ücret makbuzu alınamadı";
}

bool is_integer(const boost::json::value* value) {
  return value != nullptr && (value->is_int64() || value->is_uint64());
}

}  // namespace

std::string gateway_operation_id(std::string_view connection_id, std::string_view request_id) {
  if (cached_regex(kUuidPattern).search(request_id)) return platform::ascii_lower(request_id);
  const std::string named = boost::json::serialize(boost::json::array{"penwise-gateway", connection_id, request_id});
  platform::Sha256 digest = platform::sha256(named);
  digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x80);
  digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
  const std::string hex = platform::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

Result<boost::json::object> parse_billing(const platform::HttpHeaders& headers, const boost::json::value* body,
                                          std::string_view operation_id) {
  const std::vector<Reported> ids = collect(headers, body, {"x-morvane-operation-id", "billing_operation_id"});
  for (const Reported& id : ids) {
    if (id.unreadable || !id.value.is_string() || !cached_regex(kUuidPattern).search(id.value.get_string()) ||
        platform::ascii_lower(id.value.get_string()) != operation_id) {
      return fail(kOperationMismatch);
    }
  }

  const std::vector<Reported> statuses = collect(headers, body, {"x-morvane-billing-status", "billing_status"});
  std::optional<std::string> status;
  bool conflict = false;
  for (const Reported& reported : statuses) {
    if (reported.unreadable || !reported.value.is_string() || (status && *status != reported.value.get_string())) {
      conflict = true;
      break;
    }
    status = std::string(reported.value.get_string());
  }
  const Agreed reserved = agree_on_amount(collect(headers, body, {"x-morvane-reserved-attach", "reserved_attach"}), 1);
  const Agreed charged = agree_on_amount(collect(headers, body, {"x-morvane-charged-attach", "charged_attach"}), 0);
  const Agreed token_limit =
      agree_on_amount(collect(headers, body, {"x-morvane-max-output-tokens", "output_token_limit"}), 1);
  conflict = conflict || reserved.conflict || charged.conflict || token_limit.conflict;

  std::string decided = "unknown";
  bool with_charge = false;
  if (!conflict && !ids.empty() && status &&
      std::find(kKnownStatuses.begin(), kKnownStatuses.end(), *status) != kKnownStatuses.end()) {
    const bool within_reservation = charged.value && (!reserved.value || *charged.value <= *reserved.value);
    if (*status == "reserved" || *status == "executing" || *status == "pending") {
      decided = *status;
    } else if (*status == "settled" && within_reservation) {
      decided = *status;
      with_charge = true;
    } else if ((*status == "released" || *status == "insufficient") && within_reservation && *charged.value == 0) {
      decided = *status;
      with_charge = true;
    }
  }

  boost::json::object record;
  if (with_charge) record["chargedAttach"] = *charged.value;
  record["operationId"] = operation_id;
  if (token_limit.value) record["outputTokenLimit"] = *token_limit.value;
  if (reserved.value) record["reservedAttach"] = *reserved.value;
  record["status"] = decided;
  return record;
}

std::string_view billing_status(const boost::json::object& billing) {
  const boost::json::value* status = billing.if_contains("status");
  return status != nullptr && status->is_string() ? std::string_view(status->get_string())
                                                  : std::string_view("unknown");
}

std::string billing_status_message(const boost::json::value& billing) {
  static const boost::json::object kNoFields;
  const boost::json::object& record = billing.is_object() ? billing.get_object() : kNoFields;
  const std::string_view status = billing_status(record);
  std::string sentence;
  if (status == "settled") {
    const boost::json::value* charged = record.if_contains("chargedAttach");
    sentence = "Gateway işlemi tamamladı; " +
               (charged != nullptr ? boost::json::serialize(*charged) : std::string("null")) +
               " Plinks tahsil edildi. Yanıt Penwise’a ulaşmadı; aynı işi körlemesine yeniden üretmeyin.";
  } else if (status == "released") {
    sentence = "Gateway bu işlem için ücret alınmadığını doğruladı. Yeni bir istek başlatabilirsiniz.";
  } else if (status == "reserved" || status == "executing") {
    sentence =
        "Gateway işlemi hâlâ bekliyor veya yürütüyor. Kesin ücret henüz bildirilmedi; yeniden üretim "
        "başlatmadan önce bekleyin.";
  } else if (status == "pending") {
    sentence = "Gateway bu işlem için inceleme bekliyor durumunu bildirdi. " + reservation_phrase(record) +
               "; aynı işi yeniden üretmeden önce Gateway hesabından kontrol edin.";
  } else if (status == "insufficient") {
    const boost::json::value* reserved = record.if_contains("reservedAttach");
    const std::string requirement =
        is_integer(reserved) ? " Bu istek için gereken ön ayırma: " + boost::json::serialize(*reserved) + " Plinks."
                             : "";
    sentence = "Kullanılabilir Plinks bakiyesi bu istek için yetersiz." + requirement +
               " Gateway 0 Plinks tahsil edildiğini doğruladı.";
  } else {
    sentence = "İşlem veya tahsilat durumu henüz doğrulanamadı. " + reservation_phrase(record) +
               "; aynı işi yeniden üretmeden önce Gateway hesabından kontrol edin.";
  }
  const boost::json::value* id = record.if_contains("operationId");
  const std::string_view operation = id != nullptr && id->is_string() ? std::string_view(id->get_string()) : "";
  return sentence + " İşlem: " + std::string(operation) + ".";
}

}  // namespace penwise
