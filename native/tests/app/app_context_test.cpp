#include "app/app_context.h"
#include "app/build_config.h"
#include "shell/assets.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace penwise {
namespace {

class AppContextTest : public testing::Test {
 protected:
  static const AppContext& context() {
    static const AppContext built = build_app_context();
    return built;
  }
};

TEST_F(AppContextTest, Identity) {
  EXPECT_EQ(context().product_name, "Morvane");
  // The version is the build's setting, read into its three numbers.
  EXPECT_EQ(context().version_text, build::kVersion);
  const SemanticVersion& version = context().version;
  EXPECT_EQ(std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch),
            build::kVersion);
  const std::string& id = context().identifier;
  EXPECT_EQ(id.size(), 34u);
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '.'; }));
  EXPECT_EQ(build::kAppIdentifierPrefix.size(), 27u);
  EXPECT_EQ(build::kAppIdentifierPrefix.back(), '.');
  EXPECT_EQ(id, std::string(build::kAppIdentifierPrefix) + "preview");
}

TEST_F(AppContextTest, PolicyTextByteForByte) {
  EXPECT_EQ(csp_text(context().csp),
            "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src 'none'; font-src 'self' data:; object-src 'none'; "
            "frame-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST_F(AppContextTest, HtmlHeaderPolicyCarriesEveryScriptHash) {
  ASSERT_EQ(context().script_hashes.size(), 4u);
  std::string hashes;
  for (const auto& hash : context().script_hashes) {
    EXPECT_EQ(hash.size(), std::string("'sha256-'").size() + 44) << hash;
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    hashes += " " + hash;
  }
  EXPECT_EQ(shell::page_policy(csp_text(context().csp), context().assets),
            "default-src 'self'; script-src 'self'" + hashes +
                "; worker-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'; "
                "font-src 'self' data:; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'");
  ASSERT_EQ(context().inline_script_hashes.size(), 1u);
  EXPECT_TRUE(context().inline_script_hashes.at("index.html").empty());
}

TEST_F(AppContextTest, CapabilityResolvesToFiftyOneSortedGrantsForTheMainWindowOnly) {
  EXPECT_EQ(context().capability, "main-native-io");
  const auto& grants = context().grants;
  ASSERT_EQ(grants.size(), 51u);
  EXPECT_TRUE(std::is_sorted(grants.begin(), grants.end(),
                             [](const auto& a, const auto& b) { return a.command < b.command; }));
  std::set<std::string> commands;
  for (const auto& grant : grants) {
    commands.insert(grant.command);
    EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << grant.command;
    EXPECT_TRUE(grant.local_only) << grant.command;
  }
  EXPECT_EQ(commands.size(), 51u);
  for (const char* command : application_commands()) EXPECT_TRUE(commands.contains(command)) << command;
  EXPECT_TRUE(commands.contains("copy_rich_clipboard"));
  EXPECT_TRUE(commands.contains("read_primary_selection"));
  EXPECT_TRUE(commands.contains("plugin:event|listen"));
  EXPECT_TRUE(commands.contains("plugin:event|unlisten"));
  EXPECT_FALSE(commands.contains("plugin:dialog|message"));
  EXPECT_FALSE(commands.contains("plugin:updater|check"));
}

TEST_F(AppContextTest, PermissionManifestAllowsAndDeniesEachCommandAlone) {
  const auto& permissions = context().app_permissions;
  ASSERT_EQ(permissions.size(), 94u);
  const auto find = [&](const std::string& id) {
    return std::find_if(permissions.begin(), permissions.end(), [&](const auto& p) { return p.identifier == id; });
  };
  const auto allow = find("allow-save-document");
  ASSERT_NE(allow, permissions.end());
  EXPECT_EQ(allow->allow, std::vector<std::string>{"save_document"});
  EXPECT_TRUE(allow->deny.empty());
  const auto deny = find("deny-sign-in-morvane-with-password");
  ASSERT_NE(deny, permissions.end());
  EXPECT_EQ(deny->deny, std::vector<std::string>{"sign_in_morvane_with_password"});
  EXPECT_TRUE(deny->allow.empty());
  for (const auto& permission : permissions) {
    EXPECT_EQ(permission.allow.size() + permission.deny.size(), 1u) << permission.identifier;
  }
}

TEST_F(AppContextTest, UpdaterEntryCarriesNoChannel) {
  ASSERT_EQ(context().plugins.size(), 1u);
  EXPECT_EQ(boost::json::serialize(context().plugins.at("updater")),
            R"({"endpoints":[],"pubkey":"","requireSignedVersion":true})");
}

TEST_F(AppContextTest, DefaultIconIsSolidOpaqueBlue) {
  const auto& icon = context().icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    ASSERT_EQ(icon.rgba[i], 36);
    ASSERT_EQ(icon.rgba[i + 1], 96);
    ASSERT_EQ(icon.rgba[i + 2], 160);
    ASSERT_EQ(icon.rgba[i + 3], 255);
  }
}

TEST_F(AppContextTest, CarriesTheSevenPageAssets) {
  std::set<std::string> names;
  for (const auto& asset : context().assets) names.emplace(asset.name);
  EXPECT_EQ(names, (std::set<std::string>{"index.html", "app.js", "app.css", "penwise-docx-worker.js",
                                          "penwise-pdf-import-worker.js", "penwise-paste-worker.js",
                                          "QUILL-LICENSE.txt"}));
}

}  // namespace
}  // namespace penwise
