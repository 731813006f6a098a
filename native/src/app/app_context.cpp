/*
 * Assembles the fixed data a process carries. build_app_context copies the build constants, parses
 * the version, and adds the security policy, command grants, permission manifest, updater
 * settings, icon and embedded assets. One command list feeds both the grants and the manifest, so
 * a name added there reaches both. Two helpers then turn finished data into other forms:
 * shell_grants flattens the grants to one entry per window, and csp_text writes the policy as a
 * single string.
 */
#include "app/app_context.h"

#include "app/build_config.h"

#include <boost/json/array.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace penwise {

namespace {

// The size is written out here and in application_commands, so both change with the list. With
// fewer names than the size, the remaining entries would be null pointers, from which no
// std::string can be built.
constexpr std::array<const char*, 47> kCommands = {
    "ask_help",
    "bind_document",
    "block_workspace",
    "blogger_cancel_connect",
    "blogger_connect",
    "blogger_disconnect",
    "blogger_list_blogs",
    "blogger_open_post",
    "blogger_status",
    "blogger_submit",
    "cancel_ai",
    "cancel_help",
    "cancel_morvane_sign_in",
    "cancel_reference",
    "check_for_updates",
    "close_failed",
    "close_progress",
    "close_ready",
    "generate",
    "get_settings",
    "get_update_state",
    "list_models",
    "load_workspace",
    "lookup_reference",
    "news_articles",
    "news_categories",
    "news_open_source",
    "open_document",
    "open_plinks_pricing",
    "open_reference",
    "open_reference_license",
    "output_print_document",
    "poll_morvane_sign_in",
    "print_supported",
    "remove_connection",
    "request_update_install",
    "save_connection",
    "save_document",
    "save_docx",
    "save_instagram_image",
    "save_profile",
    "set_automatic_updates",
    "sign_in_morvane_with_password",
    "sign_out_morvane",
    "start_morvane_sign_in",
    "store_workspace",
    "take_page_restored",
};

constexpr const char* kMainWindow = "main";

// Takes decimal digits only and requires the whole text to be used up: "0" and "20" pass, while
// "", "01", "3-beta" and a number too large for unsigned throw.
unsigned parse_version_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty() ||
      (text.size() > 1 && text.front() == '0')) {
    throw std::invalid_argument("version does not parse");
  }
  return value;
}

SemanticVersion parse_version(std::string_view text) {
  const auto first = text.find('.');
  // With no first dot the second search is skipped, since npos + 1 wraps to 0 and would search
  // from the start again.
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) throw std::invalid_argument("version does not parse");
  return {parse_version_number(text.substr(0, first)),
          parse_version_number(text.substr(first + 1, second - first - 1)),
          parse_version_number(text.substr(second + 1))};
}

std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Keywords such as 'self' carry their own single quotes, as the policy syntax demands, because
// csp_text copies sources unchanged. Inline styles are allowed, inline scripts are not.
std::vector<CspDirective> configured_policy() {
  // connect-src allows the IPC channel only; script messages are not a network channel here,
  // so nothing at all.
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"worker-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:"}},
      {"connect-src", {"'none'"}},
      {"font-src", {"'self'", "data:"}},
      {"object-src", {"'none'"}},
      {"frame-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}},
  };
}

std::vector<CommandGrant> resolve_grants() {
  std::vector<CommandGrant> grants;
  for (const char* command : kCommands) grants.push_back({command, {kMainWindow}, true});
  grants.push_back({kRichCopyCommand, {kMainWindow}, true});
  grants.push_back({kPrimarySelectionCommand, {kMainWindow}, true});
  grants.push_back({kEventListenCommand, {kMainWindow}, true});
  grants.push_back({kEventUnlistenCommand, {kMainWindow}, true});
  // The four names appended after kCommands break its name order: "read_primary_selection", for
  // one, has to move between "print_supported" and "remove_connection".
  std::sort(grants.begin(), grants.end(),
            [](const CommandGrant& a, const CommandGrant& b) { return a.command < b.command; });
  return grants;
}

std::vector<Permission> app_permission_manifest() {
  std::vector<Permission> permissions;
  for (const char* command : kCommands) {
    // For "save_docx" the pair is "allow-save-docx" and "deny-save-docx". Only the identifier is
    // hyphenated; the command inside the lists keeps its underscore, the form the grants use.
    permissions.push_back({"allow-" + kebab(command), {command}, {}});
    permissions.push_back({"deny-" + kebab(command), {}, {command}});
  }
  return permissions;
}

WindowIcon default_window_icon() {
  WindowIcon icon{32, 32, {}};
  // 1,024 pixels of four bytes make 4,096 bytes; the 255 in each pixel is full opacity.
  icon.rgba.reserve(32 * 32 * 4);
  for (unsigned i = 0; i < 32 * 32; ++i) icon.rgba.insert(icon.rgba.end(), {36, 96, 160, 255});
  return icon;
}

}  // namespace

const std::array<const char*, 47>& application_commands() { return kCommands; }

AppContext build_app_context() {
  AppContext context;
  context.product_name = std::string(build::kProductName);
  context.version_text = std::string(build::kVersion);
  context.version = parse_version(build::kVersion);
  context.identifier = std::string(build::kAppIdentifier);
  context.csp = configured_policy();
  context.capability = "main-native-io";
  context.grants = resolve_grants();
  context.app_permissions = app_permission_manifest();
  boost::json::array endpoints;
  if (!build::kUpdateEndpoint.empty()) endpoints.emplace_back(build::kUpdateEndpoint);
  context.plugins["updater"] = boost::json::object{
      {"endpoints", std::move(endpoints)},
      {"pubkey", build::kUpdatePublicKey},
      {"requireSignedVersion", true},
  };
  context.icon = default_window_icon();
  context.assets = shell::embedded_assets();
  for (const auto& asset : context.assets) {
    // An asset without a digest adds no hash. The hashes are kept beside the policy and not merged
    // into context.csp; csp_text accepts such sources as its second argument.
    if (!asset.sha256_base64.empty()) {
      context.script_hashes.push_back("'sha256-" + std::string(asset.sha256_base64) + "'");
    }
    if (asset.name.ends_with(".html")) context.inline_script_hashes[std::string(asset.name)] = {};
  }
  return context;
}

std::vector<shell::Grant> shell_grants(const AppContext& context) {
  std::vector<shell::Grant> out;
  for (const auto& grant : context.grants) {
    // A grant for two windows becomes two entries, and one with no windows disappears.
    for (const auto& window : grant.windows) out.push_back({grant.command, window, grant.local_only});
  }
  return out;
}

std::string csp_text(const std::vector<CspDirective>& directives, const std::vector<std::string>& extra_script_sources) {
  std::string text;
  for (const auto& directive : directives) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const auto& source : directive.sources) text += " " + source;
    // Without a script-src directive in the list, the extra sources appear nowhere in the text.
    if (directive.name == "script-src") {
      for (const auto& source : extra_script_sources) text += " " + source;
    }
  }
  return text;
}

}  // namespace penwise
