#pragma once

// Serving the embedded page: which asset answers a request, with which media type, and the
// Content-Security-Policy that an HTML answer carries. The scheme handler itself lives with the
// window code; these pieces need no WebKit.

#include "shell/embedded_assets.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace penwise::shell {

// The page is served as penwise://localhost/<asset>.
inline constexpr std::string_view kAssetScheme = "penwise";
inline constexpr std::string_view kAssetHost = "localhost";

// "penwise://localhost/" followed by `path` (no leading "/").
std::string app_url(std::string_view path);

// True for an address on the asset scheme and host: a page served from the program's own assets.
bool is_local_page(std::string_view url);

// The asset that answers a request for `path` (as it stands in the address, percent-encoded):
// one trailing "/" goes, the rest is percent-decoded and loses one leading "/", and an empty
// path means "index.html"; then the first of path, path + ".html", path + "/index.html" and
// "index.html" that exists answers. Null when none does or the path does not decode.
const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The media type of an asset, from its file extension.
std::string media_type(std::string_view name);

// `policy` with its script-src directive extended by the hash source of every script asset.
std::string page_policy(std::string_view policy, std::span<const EmbeddedAsset> assets);

}  // namespace penwise::shell
