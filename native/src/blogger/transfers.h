#pragma once

// The transfer record "blogger-transfers.json": per blog and document, which Blogger post the
// document became and what was last sent and seen. It is what lets a later send update the same
// draft instead of creating a second one, and refuse to overwrite a draft edited on Blogger.

#include "base/result.h"
#include "platform/json_record.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kTransferUnsafe = "Blogger gönderim kaydı güvenli biçimde açılamadı.";
inline constexpr std::uint64_t kMaxTransferBytes = 2'000'000;

struct TransferRecord {
  // None while the draft's creation is pending: the create request was about to be sent and its
  // outcome has not been confirmed.
  std::optional<std::string> post_id;
  // Digest of [title, content, labels] of what was last sent.
  std::string local_digest;
  // Digest of [title, content] of the post as Blogger last returned it; none while pending.
  std::optional<std::string> remote_digest;

  static constexpr auto json_fields() {
    return json::fields_skipping_unknown(json::optional_field("postId", &TransferRecord::post_id),
                                         json::field("localDigest", &TransferRecord::local_digest),
                                         json::optional_field("remoteDigest", &TransferRecord::remote_digest));
  }
  bool operator==(const TransferRecord&) const = default;
};

// By transfer key, the digest of [blog id, document id]; written in ascending byte order.
using TransferMap = std::map<std::string, TransferRecord>;

// 64 lowercase hexadecimal digits of SHA-256 over the value's compact JSON text: no white space,
// strings escaped as stored records are, object members in ascending byte order of their names.
// Digests are kept across runs, so this text never changes.
std::string json_digest(const boost::json::value& value);

// Blocking. The map in the file; an empty map when there is no file.
Result<TransferMap> read_transfers(const std::string& path);

// Blocking. Replaces the file with the map through the file store's atomic write, which has made
// the new bytes and their directory entry durable once it returns.
Result<void> write_transfers(const std::string& path, const TransferMap& transfers);

}  // namespace penwise
