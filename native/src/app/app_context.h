#pragma once

// Everything the program fixes at build time and carries inside itself, assembled once per
// process: identity, the page's content security policy, the command grants of the one
// capability, the plug-in configuration and the embedded page assets.

#include "shell/embedded_assets.h"
#include "shell/ipc.h"

#include <boost/json/object.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace penwise {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct CommandGrant {
  std::string command;
  std::vector<std::string> windows;  // window label patterns, matched exactly
  bool local_only = true;            // only pages served from the program's own assets
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct WindowIcon {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  SemanticVersion version;
  std::string identifier;
  std::vector<CspDirective> csp;
  std::string capability;
  std::vector<CommandGrant> grants;         // sorted by command name
  std::vector<Permission> app_permissions;  // the "__app-acl__" manifest
  boost::json::object plugins;              // plug-in configuration by plug-in name
  WindowIcon icon;
  std::span<const shell::EmbeddedAsset> assets;
  std::vector<std::string> script_hashes;                              // "'sha256-…'" of every script asset
  std::map<std::string, std::vector<std::string>> inline_script_hashes;  // by HTML asset
};

// The 46 commands the page may call, in the order of the permission manifest (by name).
const std::array<const char*, 47>& application_commands();

// The shell's event commands the capability grants besides the application commands.
inline constexpr const char* kEventListenCommand = "plugin:event|listen";
// The rich copy's clipboard write: a command of this desktop build beside the application's own.
inline constexpr const char* kRichCopyCommand = "copy_rich_clipboard";
// The middle button's paste: the primary selection read for the page, another command of this build.
inline constexpr const char* kPrimarySelectionCommand = "read_primary_selection";
inline constexpr const char* kEventUnlistenCommand = "plugin:event|unlisten";

// The grants in the shell's form: one per command and window pattern.
std::vector<shell::Grant> shell_grants(const AppContext& context);

// Builds the context; throws only when a fixed value does not parse.
AppContext build_app_context();

// "name sources; name sources; …", with `extra_script_sources` appended to script-src.
std::string csp_text(const std::vector<CspDirective>& directives,
                     const std::vector<std::string>& extra_script_sources = {});

}  // namespace penwise
