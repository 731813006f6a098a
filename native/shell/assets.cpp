/*
 * Maps addresses of the embedded page to the assets behind them and prepares what an answer needs.
 * app_url builds an address and is_local_page recognises one; resolve_asset turns the path of a
 * request into an entry of the asset table, media_type picks a type by the name's ending, and
 * page_policy adds the script hashes to a policy. The functions share no state and work only on
 * their arguments and constants.
 */
#include "shell/assets.h"

#include <glib.h>

#include <array>
#include <utility>
#include <vector>

namespace penwise::shell {

std::string app_url(std::string_view path) {
  return std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/" + std::string(path);
}

// Compares the parsed scheme and host rather than a text prefix, so a host such as "localhost2"
// does not match. An address that does not parse is not local.
bool is_local_page(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  // Both strings belong to `uri`, so the comparison has to come before the unref.
  const bool local = scheme && host && std::string_view(scheme) == kAssetScheme && std::string_view(host) == kAssetHost;
  g_uri_unref(uri);
  return local;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once: "%41" gives 4 * 16 + 1 = 65, "A", while "%2541" gives "%41". A "+" stays as it is.
// A cut-off or non-hex escape fails the whole text.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace

const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  // Goes before decoding, so an encoded "%2F" at the end is kept.
  if (path.ends_with('/')) path.remove_suffix(1);
  auto decoded = percent_decode(path);
  if (!decoded) return nullptr;
  std::string_view rest = *decoded;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  const std::string key = rest.empty() ? std::string("index.html") : std::string(rest);
  // Candidates form the outer loop, so their order decides, not the table's. "/docs/" becomes
  // "docs" and tries "docs", "docs.html", "docs/index.html", then "index.html".
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    for (const auto& asset : assets) {
      if (asset.name == candidate) return &asset;
    }
  }
  return nullptr;
}

std::string media_type(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},       {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},   {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},         {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},               {".svg", "image/svg+xml"},
      {".png", "image/png"},                       {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                     {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  };
  // The match is case-sensitive, so "A.PNG" falls through to the generic type.
  for (const auto& [extension, type] : kTypes) {
    if (name.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string page_policy(std::string_view policy, std::span<const EmbeddedAsset> assets) {
  std::string hashes;
  for (const auto& asset : assets) {
    // Each hash brings its own leading space, so the list can be appended straight to a directive.
    if (!asset.sha256_base64.empty()) hashes += " 'sha256-" + std::string(asset.sha256_base64) + "'";
  }
  std::vector<std::string> directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    const std::size_t end = std::min(policy.find(';', start), policy.size());
    std::string_view directive = policy.substr(start, end - start);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (!directive.empty()) {
      std::string text(directive);
      // The whole name must match: "script-src-elem" gets no hashes, and none are added to a
      // policy without script-src.
      const std::string_view name = directive.substr(0, directive.find(' '));
      if (name == "script-src") text += hashes;
      directives.push_back(std::move(text));
    }
    // After the last piece this steps past the size and ends the loop.
    start = end + 1;
  }
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

}  // namespace penwise::shell
