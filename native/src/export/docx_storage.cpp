/*
 * Checks the ZIP structure of a DOCX from its headers alone, without inflating an entry or
 * computing a CRC. `check_docx_archive` tests size and leading signature, `find_end_record`
 * locates the central directory from the back, and `ArchiveCheck` walks that directory, following
 * each header to its local entry. The walk collects names, declared sizes and byte spans, which
 * are judged together once it ends. Every refusal becomes the same `kInvalidDocx`.
 */
#include "export/docx_storage.h"

#include "platform/text.h"
#include "platform/utf16.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace penwise {

namespace {

constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kMaxCommentBytes = 65'535;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::uint16_t kMinEntries = 3;
constexpr std::uint16_t kMaxEntries = 256;
constexpr std::size_t kMaxNameBytes = 1'024;
constexpr std::uint64_t kMaxUncompressedTotal = 32'000'000;
// Deflate options (bits 1 and 2), data descriptor (3) and UTF-8 names (11). Another bit, such as
// bit 0 for encryption, refuses the entry.
constexpr std::uint16_t kAllowedFlags = 0x0002 | 0x0004 | 0x0008 | 0x0800;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// In ZIP this value means that the real size sits in a ZIP64 extra field, a form refused here.
constexpr std::uint32_t kZip64Size = 0xFFFFFFFF;
constexpr std::string_view kRequiredParts[] = {"[Content_Types].xml", "_rels/.rels", "word/document.xml"};

// Little-endian, so bytes 34 12 read as 0x1234. The caller must have checked the bounds; the
// unsigned casts keep bytes from 0x80 up from sign-extending.
std::uint16_t u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16(bytes, at)) | (static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16);
}

bool has_signature(std::string_view bytes, std::size_t at, char third, char fourth) {
  return at + 4 <= bytes.size() && bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == third &&
         bytes[at + 3] == fourth;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Where an entry's bytes lie in the archive: local header to the end of its data (and descriptor).
struct Span {
  std::uint64_t start;
  std::uint64_t end;
};

struct EndRecord {
  std::size_t at;
  std::uint16_t entries;
  std::uint64_t directory_offset;
};

// Needs at least 22 bytes, or the subtraction for `last` wraps around.
std::optional<EndRecord> find_end_record(std::string_view bytes) {
  const std::size_t last = bytes.size() - kEndRecordBytes;
  const std::size_t lowest = bytes.size() > kEndRecordBytes + kMaxCommentBytes ? bytes.size() - kEndRecordBytes - kMaxCommentBytes : 0;
  // The decrement sits in the condition so that the body sees `last` down to `lowest` inclusive
  // and the unsigned index still stops at 0.
  for (std::size_t at = last + 1; at-- > lowest;) {
    // The comment length must reach exactly to the end of the file, so a stray signature inside
    // the comment is normally passed over. The first match decides: bad fields there end the
    // search.
    if (has_signature(bytes, at, 5, 6) && u16(bytes, at + 20) == bytes.size() - at - kEndRecordBytes) {
      const std::uint16_t on_disk = u16(bytes, at + 8);
      const std::uint16_t total = u16(bytes, at + 10);
      const std::uint64_t size = u32(bytes, at + 12);
      const std::uint64_t offset = u32(bytes, at + 16);
      // One disk, and a directory that ends where this record begins: offset 1000 with size 200
      // requires the record at 1200.
      if (u16(bytes, at + 4) != 0 || u16(bytes, at + 6) != 0 || on_disk != total || total < kMinEntries ||
          total > kMaxEntries || offset + size != at) {
        return std::nullopt;
      }
      return EndRecord{at, total, offset};
    }
  }
  return std::nullopt;
}

class ArchiveCheck {
 public:
  ArchiveCheck(std::string_view bytes, const EndRecord& end) : bytes_(bytes), end_(end) {}

  bool run() {
    std::uint64_t at = end_.directory_offset;
    for (std::uint16_t i = 0; i < end_.entries; ++i) {
      const auto next = entry(at);
      if (!next) return false;
      at = *next;
    }
    // The headers must fill the directory exactly. Names are unique by now, so three found parts
    // means each required one is present.
    if (at != end_.at || found_.size() != std::size(kRequiredParts)) return false;
    // Directory order may differ from file order, hence the sort. The spans must then tile the
    // file up to the directory: 0-100 and 100-250 pass with the directory at 250, while a gap or
    // an overlap fails.
    std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::uint64_t covered = 0;
    for (const auto& span : spans_) {
      if (span.start != covered) return false;
      covered = span.end;
    }
    return covered == end_.directory_offset;
  }

 private:
  // Checks the central header at `at` and its local entry; answers where the next header begins.
  std::optional<std::uint64_t> entry(std::uint64_t at) {
    if (at + kCentralHeaderBytes > end_.at || !has_signature(bytes_, at, 1, 2)) return std::nullopt;
    const std::size_t h = static_cast<std::size_t>(at);
    const std::uint16_t flags = u16(bytes_, h + 8);
    const std::uint16_t method = u16(bytes_, h + 10);
    const std::uint32_t crc = u32(bytes_, h + 16);
    const std::uint32_t compressed = u32(bytes_, h + 20);
    const std::uint32_t uncompressed = u32(bytes_, h + 24);
    const std::size_t name_length = u16(bytes_, h + 28);
    const std::size_t extra_length = u16(bytes_, h + 30);
    const std::size_t comment_length = u16(bytes_, h + 32);
    const std::uint32_t mode = u32(bytes_, h + 38) >> 16;
    const std::uint64_t local = u32(bytes_, h + 42);
    // Summed in 64 bits, so offsets near 4 GB cannot wrap past the bound that guards the reads
    // below.
    const std::uint64_t next = at + kCentralHeaderBytes + name_length + extra_length + comment_length;
    if (next > end_.at) return std::nullopt;

    if ((flags & ~kAllowedFlags) != 0 || (method != kStored && method != kDeflated)) return std::nullopt;
    if (u16(bytes_, h + 34) != 0 || compressed == kZip64Size || uncompressed == kZip64Size) return std::nullopt;

    const std::string_view name = bytes_.substr(h + kCentralHeaderBytes, name_length);
    if (name.size() > kMaxNameBytes || !platform::is_valid_utf8(name) || !is_safe_entry_name(name)) return std::nullopt;
    // The lowercased set also refuses names that differ only in case, such as "word/a.xml" and
    // "Word/A.xml", which would collide on a case-insensitive file system.
    if (!names_.insert(std::string(name)).second || !folded_names_.insert(platform::unicode_lower(name)).second) {
      return std::nullopt;
    }
    if (!check_extra_fields(bytes_.substr(h + kCentralHeaderBytes + name_length, extra_length))) return std::nullopt;

    const bool directory = name.ends_with('/');
    // The upper half of the external attributes holds the Unix mode. Type 8 is a regular file and
    // type 4 a directory; no type bits pass too, but a symbolic link (0xA000) does not.
    const bool regular_type = mode >= 0x8000 && mode <= 0x8FFF;
    const bool directory_type = mode >= 0x4000 && mode <= 0x4FFF;
    if (!(mode <= 0x0FFF || regular_type || (directory_type && directory))) return std::nullopt;
    if (directory && (compressed != 0 || uncompressed != 0 || regular_type)) return std::nullopt;
    if (method == kStored && compressed != uncompressed) return std::nullopt;
    // These are the declared sizes; testing after each addition stops the walk at the entry that
    // exceeds the total.
    uncompressed_total_ += uncompressed;
    if (uncompressed_total_ > kMaxUncompressedTotal) return std::nullopt;
    if (std::find(std::begin(kRequiredParts), std::end(kRequiredParts), name) != std::end(kRequiredParts)) {
      if (directory || compressed == 0 || uncompressed == 0) return std::nullopt;
      // `name` views the archive's bytes, so the stored view outlives this call as long as the
      // caller's bytes do.
      found_.insert(name);
    }

    const auto span_end = local_entry(local, flags, method, name, crc, compressed, uncompressed);
    if (!span_end) return std::nullopt;
    spans_.push_back({local, *span_end});
    return next;
  }

  // Checks the local header at `at` against its central header; answers where the entry ends.
  std::optional<std::uint64_t> local_entry(std::uint64_t at, std::uint16_t flags, std::uint16_t method,
                                           std::string_view name, std::uint32_t crc, std::uint32_t compressed,
                                           std::uint32_t uncompressed) const {
    const std::uint64_t directory = end_.directory_offset;
    // The local entry must lie wholly before the central directory, which bounds the fixed-header
    // reads that follow.
    if (at >= directory || at + kLocalHeaderBytes > directory || !has_signature(bytes_, at, 3, 4)) return std::nullopt;
    const std::size_t h = static_cast<std::size_t>(at);
    if (u16(bytes_, h + 6) != flags || u16(bytes_, h + 8) != method) return std::nullopt;
    const std::size_t name_length = u16(bytes_, h + 26);
    const std::size_t extra_length = u16(bytes_, h + 28);
    const std::uint64_t data = at + kLocalHeaderBytes + name_length + extra_length;
    // The name must match the central one, but the local extra field may have its own length and
    // is therefore checked separately.
    if (name_length != name.size() || data + compressed > directory) return std::nullopt;
    if (bytes_.substr(h + kLocalHeaderBytes, name_length) != name) return std::nullopt;
    if (!check_extra_fields(bytes_.substr(h + kLocalHeaderBytes + name_length, extra_length))) return std::nullopt;

    const std::uint32_t local_values[] = {u32(bytes_, h + 14), u32(bytes_, h + 18), u32(bytes_, h + 22)};
    const std::uint32_t central_values[] = {crc, compressed, uncompressed};
    std::uint64_t end = data + compressed;
    if ((flags & kDataDescriptorFlag) == 0) {
      if (!std::equal(std::begin(local_values), std::end(local_values), std::begin(central_values))) return std::nullopt;
      return end;
    }
    // With a descriptor, the writer may not have known these values when it wrote the header, so
    // zero is accepted; a nonzero value must still agree.
    for (std::size_t i = 0; i < 3; ++i) {
      if (local_values[i] != 0 && local_values[i] != central_values[i]) return std::nullopt;
    }
    // The descriptor's signature is optional. For data ending at 500, the entry ends at 516 with
    // it and at 512 without.
    if (end + 4 <= directory && has_signature(bytes_, static_cast<std::size_t>(end), 7, 8)) end += 4;
    if (end + 12 > directory) return std::nullopt;
    const std::size_t d = static_cast<std::size_t>(end);
    if (u32(bytes_, d) != crc || u32(bytes_, d + 4) != compressed || u32(bytes_, d + 8) != uncompressed) {
      return std::nullopt;
    }
    return end + 12;
  }

  std::string_view bytes_;
  EndRecord end_;
  std::unordered_set<std::string> names_;
  std::unordered_set<std::string> folded_names_;
  std::unordered_set<std::string_view> found_;
  std::vector<Span> spans_;
  std::uint64_t uncompressed_total_ = 0;
};

}  // namespace

bool is_safe_entry_name(std::string_view name) {
  // Drops one slash only: "word/" is tested as "word", while "word//" keeps an empty last segment
  // and fails below.
  if (name.ends_with('/')) name.remove_suffix(1);
  if (name.empty() || name.front() == '/') return false;
  // Refuses drive prefixes such as "C:" and backslashes, which some systems treat as separators.
  if (name.find(':') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  if (!platform::is_valid_utf8(name)) return false;
  for (std::size_t at = 0; at < name.size();) {
    if (is_control(platform::next_code_point(name, at))) return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view segment = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Walks records of a 2-byte id, a 2-byte size and a payload, which must fill the field exactly; an
// empty field passes. Id 1 is ZIP64. A record of size 5 takes 9 bytes, so a 12-byte field would
// leave 3, too few for another header.
bool check_extra_fields(std::string_view field) {
  std::size_t at = 0;
  while (at < field.size()) {
    if (field.size() - at < 4) return false;
    const std::uint16_t id = u16(field, at);
    const std::size_t size = u16(field, at + 2);
    if (id == 1 || field.size() - at - 4 < size) return false;
    at += 4 + size;
  }
  return true;
}

Result<void> check_docx_archive(std::string_view bytes) {
  // The size test comes first because the search for the end record relies on it.
  if (bytes.size() < kEndRecordBytes || bytes.size() > kMaxDocxBytes || !has_signature(bytes, 0, 3, 4)) {
    return fail(kInvalidDocx);
  }
  const auto end = find_end_record(bytes);
  if (!end || !ArchiveCheck(bytes, *end).run()) return fail(kInvalidDocx);
  return {};
}

}  // namespace penwise
