#include "documents/validation.h"

#include "export/html_export.h"
#include "platform/json_arena.h"
#include "platform/rfc3339.h"
#include "platform/text.h"
#include "platform/url.h"
#include "platform/utf16.h"

#include <boost/json/parse.hpp>
#include <boost/json/serializer.hpp>

#include <array>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace penwise {
namespace {

constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxValues = 1'000'000;
constexpr std::size_t kMaxIdLength = 80;  // code units as a text, bytes as an id
constexpr std::size_t kMaxTitleUnits = 200;
constexpr std::size_t kMaxOperations = 50'000;
constexpr std::size_t kMaxTextUnits = 2'000'000;
constexpr std::size_t kMaxAttributeKeys = 32;
constexpr std::size_t kMaxAttributeUnits = 2'048;
constexpr std::size_t kMaxContributions = 2'000;
constexpr std::size_t kMaxTokens = 100'000;
constexpr std::size_t kMaxAttributionBytes = 8'000'000;
constexpr std::size_t kMaxNewsSources = 256;
constexpr std::size_t kMaxNewsIdBytes = 120;
constexpr std::size_t kMaxNewsTitleUnits = 500;
constexpr std::size_t kMaxNewsSourceNameUnits = 200;
constexpr std::size_t kMaxNewsUrlUnits = 2'048;
constexpr std::size_t kMaxNewsDateBytes = 64;
constexpr std::size_t kMaxWorkspaceDocuments = 100;
constexpr std::size_t kMaxLanguageBytes = 16;

constexpr std::string_view kTooLarge = "Dosya boyutu sınırı aşıldı.";
constexpr std::string_view kTooDeep = "Belge yapısı çok derin.";
constexpr std::string_view kUnreadable = "Belge JSON kaydı okunamadı.";
constexpr std::string_view kTooManyValues = "Belge yapısı çok büyük.";
constexpr std::string_view kBadText = "Belge metni geçersiz veya çok uzun.";
constexpr std::string_view kBadId = "Belge kimliği geçersiz.";
constexpr std::string_view kBadDate = "Belge tarihi geçersiz.";
constexpr std::string_view kBadContent = "Belge içeriği geçersiz.";
constexpr std::string_view kOverTwoMillion = "Belge iki milyon karakter sınırını aşıyor.";
constexpr std::string_view kBadFormat = "Metin biçimi geçersiz.";
constexpr std::string_view kBadAttribution = "Kaynak geçmişi geçersiz veya çok büyük.";
constexpr std::string_view kAttributionTooLarge = "AI katkı geçmişi sekiz MB sınırını aşıyor.";
constexpr std::string_view kBadNewsSource = "Haber kaynağının künyesi geçersiz.";
constexpr std::string_view kUnsupportedFile = "Desteklenmeyen Penwise dosyası.";
constexpr std::string_view kIdMismatch = "Kayıt belge kimliğiyle eşleşmiyor.";
constexpr std::string_view kBadWorkspace = "Belge alanı geçersiz.";
constexpr std::string_view kDuplicateIds = "Belge kimlikleri yineleniyor.";
constexpr std::string_view kNoActiveDocument = "Etkin belge bulunamadı.";
constexpr std::string_view kBadSaveRequest = "Kayıt isteği geçersiz veya çok büyük.";
constexpr std::string_view kUnsafeHtml = "HTML belgesi güvenli dışa aktarma biçimiyle eşleşmiyor.";
constexpr std::string_view kUnsupportedSaveFormat = "Bu dosya biçiminde kayıt desteklenmiyor.";

constexpr std::string_view kHtmlStart = "<!doctype html><html lang=\"";
constexpr std::string_view kHtmlHead =
    "\"><head><meta charset=\"utf-8\">"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src &#39;none&#39;; "
    "script-src &#39;none&#39;; style-src &#39;unsafe-inline&#39;; "
    "img-src &#39;none&#39;; font-src &#39;none&#39;; media-src &#39;none&#39;; "
    "connect-src &#39;none&#39;; object-src &#39;none&#39;; "
    "frame-src &#39;none&#39;; base-uri &#39;none&#39;; form-action &#39;none&#39;\">"
    "<meta name=\"referrer\" content=\"no-referrer\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
static_assert(kHtmlStart.size() == 27);
static_assert(kHtmlHead.size() == 500);
constexpr std::string_view kHtmlTitleEnd = "</title><style>";
constexpr std::string_view kHtmlStyleEnd = "</style></head>";
constexpr std::string_view kHtmlEnd = "</body></html>";

std::string_view view(const boost::json::string& text) { return {text.data(), text.size()}; }

const boost::json::string* string_member(const boost::json::object& object, std::string_view key) {
  const boost::json::value* member = object.if_contains(key);
  return member != nullptr ? member->if_string() : nullptr;
}

// A number written as a whole number equal to 1; 1.0 and 1e0 are read as doubles and do not count.
bool is_integer_one(const boost::json::value* value) {
  return value != nullptr && ((value->is_int64() && value->get_int64() == 1) ||
                              (value->is_uint64() && value->get_uint64() == 1));
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_news_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxNewsIdBytes) return false;
  for (const char c : id) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// Controls and the characters that reorder or break text where a citation is shown.
bool is_refused_in_citation(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_citation_text(const boost::json::string* text, std::size_t max_units) {
  if (text == nullptr || platform::utf16_length(view(*text)) > max_units) return false;
  if (platform::trim_white_space(view(*text)).empty()) return false;
  const std::string_view bytes = view(*text);
  for (std::size_t at = 0; at < bytes.size();) {
    if (is_refused_in_citation(platform::next_code_point(bytes, at))) return false;
  }
  return true;
}

bool is_source_url(std::string_view text) {
  if (platform::utf16_length(text) > kMaxNewsUrlUnits) return false;
  if (text.find("://") == std::string_view::npos) return false;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = platform::next_code_point(text, at);
    if (platform::is_white_space(c) || is_refused_in_citation(c) || c == U'\\') return false;
  }
  // The parser accepts only http and https addresses, and those always have a host.
  const std::optional<platform::Url> url = platform::parse_url(text);
  return url && url->username.empty() && url->password.empty();
}

bool is_news_source(const boost::json::value& entry, std::unordered_set<std::string_view>& urls) {
  const boost::json::object* source = entry.if_object();
  if (source == nullptr || source->size() != 5) return false;
  const boost::json::string* id = string_member(*source, "id");
  if (id == nullptr || !is_news_id(view(*id))) return false;
  if (!is_citation_text(string_member(*source, "title"), kMaxNewsTitleUnits)) return false;
  if (!is_citation_text(string_member(*source, "sourceName"), kMaxNewsSourceNameUnits)) {
    return false;
  }
  const boost::json::string* url = string_member(*source, "sourceUrl");
  if (url == nullptr || !is_source_url(view(*url)) || !urls.insert(view(*url)).second) return false;
  const boost::json::value* published = source->if_contains("publishedAt");
  if (published == nullptr) return false;
  if (published->is_null()) return true;
  const boost::json::string* date = published->if_string();
  return date != nullptr && date->size() <= kMaxNewsDateBytes &&
         platform::parse_rfc3339(view(*date)).has_value();
}

bool is_attribute_value(const boost::json::value& value) {
  if (value.is_bool() || value.is_number()) return true;
  const boost::json::string* text = value.if_string();
  return text != nullptr && platform::utf16_length(view(*text)) <= kMaxAttributeUnits;
}

bool are_attributes(const boost::json::value& value) {
  const boost::json::object* attributes = value.if_object();
  if (attributes == nullptr || attributes->size() > kMaxAttributeKeys) return false;
  for (const auto& member : *attributes) {
    if (!is_attribute_value(member.value())) return false;
  }
  return true;
}

bool is_attribution(const boost::json::value& value) {
  const boost::json::object* attribution = value.if_object();
  if (attribution == nullptr || !is_integer_one(attribution->if_contains("version"))) return false;
  const boost::json::value* contributions = attribution->if_contains("contributions");
  const boost::json::value* tokens = attribution->if_contains("tokens");
  return contributions != nullptr && contributions->is_array() &&
         contributions->get_array().size() <= kMaxContributions && tokens != nullptr &&
         tokens->is_array() && tokens->get_array().size() <= kMaxTokens;
}

// The page refuses to load a record whose JSON is over the limit, so one is never stored. The
// page writes its records as compact JSON, which is what the serializer gives back; it is
// counted in pieces so that a large record is not copied whole.
bool is_attribution_within_size(const boost::json::value& value) {
  boost::json::serializer serializer;
  serializer.reset(&value);
  std::array<char, 16'384> buffer{};
  std::size_t bytes = 0;
  while (!serializer.done()) {
    bytes += serializer.read(buffer.data(), buffer.size()).size();
    if (bytes > kMaxAttributionBytes) return false;
  }
  return true;
}

// The exact frame of the program's standalone HTML export, and every tag of its body in the
// shape of `html_token_pattern`.
bool is_safe_export_html(std::string_view html) {
  if (html.empty() || html.find('\0') != std::string_view::npos) return false;
  if (!html.starts_with(kHtmlStart)) return false;
  std::string_view rest = html.substr(kHtmlStart.size());

  // The language tag is 1 to 16 bytes, so the head can only begin within the first 16.
  const std::size_t head = rest.substr(0, kMaxLanguageBytes + kHtmlHead.size()).find(kHtmlHead);
  if (head == std::string_view::npos || head < 1 || head > kMaxLanguageBytes) return false;
  for (const char c : rest.substr(0, head)) {
    if (!is_ascii_alnum(c) && c != '-') return false;
  }
  rest.remove_prefix(head + kHtmlHead.size());

  const std::size_t title_end = rest.find(kHtmlTitleEnd);
  if (title_end == std::string_view::npos) return false;
  if (rest.substr(0, title_end).find_first_of("<>") != std::string_view::npos) return false;
  rest.remove_prefix(title_end + kHtmlTitleEnd.size());

  const std::size_t style_end = rest.find(kHtmlStyleEnd);
  if (style_end == std::string_view::npos) return false;
  const std::string_view style = rest.substr(0, style_end);
  if (style.find_first_of("<>\\") != std::string_view::npos) return false;
  const std::string lower_style = platform::ascii_lower(style);
  if (lower_style.find("url(") != std::string::npos ||
      lower_style.find("@import") != std::string::npos ||
      lower_style.find("/*") != std::string::npos) {
    return false;
  }
  rest.remove_prefix(style_end + kHtmlStyleEnd.size());

  if (rest.size() < kHtmlEnd.size() || !rest.ends_with(kHtmlEnd)) return false;
  const std::string_view body = rest.substr(0, rest.size() - kHtmlEnd.size());
  if (body.size() < 6 || !(body.starts_with("<body>") || body.starts_with("<body "))) return false;

  const platform::Regex& tag_pattern = html_token_pattern();
  std::size_t at = 0;
  while (true) {
    const std::size_t open = body.find('<', at);
    if (open == std::string_view::npos) return true;
    const std::size_t close = body.find('>', open + 1);
    if (close == std::string_view::npos) return false;
    if (!tag_pattern.search(body.substr(open + 1, close - open - 1))) return false;
    at = close + 1;
  }
}

// Just past the quote that closes the string whose contents begin at `at`, or `end` when it is not
// closed.
const char* string_end(const char* at, const char* end) {
  while (const void* found = std::memchr(at, '"', static_cast<std::size_t>(end - at))) {
    const char* quote = static_cast<const char*>(found);
    std::size_t backslashes = 0;
    for (const char* before = quote; before > at && before[-1] == '\\'; --before) ++backslashes;
    at = quote + 1;
    if (backslashes % 2 == 0) return at;
  }
  return end;
}

// Brackets inside strings do not nest. A string ends at the first quote after an even run of
// backslashes (each pair is one escaped backslash); strings are most of the bytes, so they are
// crossed quote to quote.
bool is_nested_too_deep(std::string_view bytes) {
  std::size_t depth = 0;
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (at < end) {
    const char c = *at++;
    if (c == '"') {
      at = string_end(at, end);
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<boost::json::value> parse_limited_json(std::string_view bytes, std::size_t limit,
                                              boost::json::storage_ptr storage) {
  if (bytes.size() > limit) return fail(kTooLarge);

  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::error_code ec;
  boost::json::value root = boost::json::parse(bytes, ec, std::move(storage), options);
  // The parser refuses the same nesting the scan does, so a text it reads is never too deep; only a
  // text it refuses is scanned, to tell too deep from unreadable whatever else is wrong with it.
  if (ec) return fail(is_nested_too_deep(bytes) ? kTooDeep : kUnreadable);

  // Counted with an explicit stack: the nesting is bounded, but nothing here recurses over outside
  // input.
  std::size_t count = 1;
  std::vector<const boost::json::value*> pending{&root};
  const auto visit = [&](const boost::json::value& value) {
    if (++count > kMaxValues) return false;
    if (value.is_structured()) pending.push_back(&value);
    return true;
  };
  while (!pending.empty()) {
    const boost::json::value* value = pending.back();
    pending.pop_back();
    if (const boost::json::array* array = value->if_array()) {
      for (const boost::json::value& element : *array) {
        if (!visit(element)) return fail(kTooManyValues);
      }
    } else if (const boost::json::object* object = value->if_object()) {
      for (const auto& member : *object) {
        if (!visit(member.value())) return fail(kTooManyValues);
      }
    }
  }
  return root;
}

Result<std::string> validate_document(const boost::json::value& document) {
  const boost::json::object* object = document.if_object();
  const boost::json::string* id = object != nullptr ? string_member(*object, "id") : nullptr;
  if (id == nullptr || platform::utf16_length(view(*id)) > kMaxIdLength) return fail(kBadText);
  if (!is_document_id(view(*id))) return fail(kBadId);

  const boost::json::string* title = string_member(*object, "title");
  if (title == nullptr || platform::utf16_length(view(*title)) > kMaxTitleUnits) return fail(kBadText);

  const boost::json::string* created = string_member(*object, "createdAt");
  const boost::json::string* updated = string_member(*object, "updatedAt");
  if (created == nullptr || created->empty() || updated == nullptr || updated->empty()) {
    return fail(kBadDate);
  }

  const boost::json::value* delta = object->if_contains("delta");
  const boost::json::value* ops =
      delta != nullptr && delta->is_object() ? delta->get_object().if_contains("ops") : nullptr;
  if (ops == nullptr || !ops->is_array() || ops->get_array().size() > kMaxOperations) {
    return fail(kBadContent);
  }

  std::size_t total_units = 0;
  for (const boost::json::value& operation : ops->get_array()) {
    const boost::json::object* op = operation.if_object();
    const boost::json::string* insert = op != nullptr ? string_member(*op, "insert") : nullptr;
    if (insert == nullptr) return fail(kBadText);
    const std::size_t units = platform::utf16_length(view(*insert));
    if (units > kMaxTextUnits) return fail(kBadText);
    total_units += units;
    if (total_units > kMaxTextUnits) return fail(kOverTwoMillion);
    const boost::json::value* attributes = op->if_contains("attributes");
    if (attributes != nullptr && !are_attributes(*attributes)) return fail(kBadFormat);
  }

  const boost::json::value* attribution = object->if_contains("attribution");
  if (attribution != nullptr && !is_attribution(*attribution)) return fail(kBadAttribution);
  if (attribution != nullptr && !is_attribution_within_size(*attribution)) {
    return fail(kAttributionTooLarge);
  }

  const boost::json::value* news_sources = object->if_contains("newsSources");
  if (news_sources != nullptr && !validate_news_sources(*news_sources)) {
    return fail(kBadNewsSource);
  }
  return std::string(view(*id));
}

Result<void> validate_news_sources(const boost::json::value& sources) {
  const boost::json::array* list = sources.if_array();
  if (list == nullptr || list->size() > kMaxNewsSources) return fail(kBadNewsSource);
  std::unordered_set<std::string_view> urls;
  for (const boost::json::value& entry : *list) {
    if (!is_news_source(entry, urls)) return fail(kBadNewsSource);
  }
  return {};
}

Result<void> validate_document_file(std::string_view bytes,
                                    std::optional<std::string_view> expected_id) {
  platform::JsonArena arena;
  Result<boost::json::value> parsed = parse_limited_json(bytes, kMaxDocumentFileBytes, &arena);
  if (!parsed) return parsed.failure();
  const boost::json::object* file = parsed->if_object();
  const boost::json::string* format = file != nullptr ? string_member(*file, "format") : nullptr;
  if (format == nullptr || view(*format) != "penwise-document" ||
      !is_integer_one(file->if_contains("version"))) {
    return fail(kUnsupportedFile);
  }
  static const boost::json::value missing;
  const boost::json::value* document = file->if_contains("document");
  const Result<std::string> id = validate_document(document != nullptr ? *document : missing);
  if (!id) return id.failure();
  if (expected_id && *id != *expected_id) return fail(kIdMismatch);
  return {};
}

Result<void> validate_workspace(std::string_view bytes) {
  platform::JsonArena arena;
  Result<boost::json::value> parsed = parse_limited_json(bytes, kMaxWorkspaceBytes, &arena);
  if (!parsed) return parsed.failure();
  const boost::json::object* workspace = parsed->if_object();
  const boost::json::value* documents =
      workspace != nullptr ? workspace->if_contains("documents") : nullptr;
  const boost::json::string* active_id =
      workspace != nullptr ? string_member(*workspace, "activeId") : nullptr;
  if (documents == nullptr || !documents->is_array() ||
      documents->get_array().size() > kMaxWorkspaceDocuments ||
      !is_integer_one(workspace->if_contains("version")) || active_id == nullptr) {
    return fail(kBadWorkspace);
  }

  std::unordered_set<std::string> ids;
  for (const boost::json::value& document : documents->get_array()) {
    Result<std::string> id = validate_document(document);
    if (!id) return id.failure();
    if (!ids.insert(std::move(*id)).second) return fail(kDuplicateIds);
  }
  if (!ids.empty() && !ids.contains(std::string(view(*active_id)))) {
    return fail(kNoActiveDocument);
  }
  return {};
}

Result<void> validate_save_request(std::string_view contents, std::string_view format,
                                   std::string_view document_id) {
  if (!is_document_id(document_id) || contents.size() > kMaxDocumentFileBytes) {
    return fail(kBadSaveRequest);
  }
  if (format == "txt") return {};
  if (format == "penwise") return validate_document_file(contents, document_id);
  if (format == "html") {
    if (!is_safe_export_html(contents)) return fail(kUnsafeHtml);
    return {};
  }
  return fail(kUnsupportedSaveFormat);
}

bool is_document_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (const char c : id) {
    if (!is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

bool is_native_extension(std::string_view extension) {
  const std::string lower = platform::ascii_lower(extension);
  return lower == "penw" || lower == "penwise";
}

}  // namespace penwise
