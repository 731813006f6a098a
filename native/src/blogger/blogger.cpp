#include "blogger/blogger.h"

#include "app/build_config.h"

namespace penwise {

std::optional<GoogleClient> build_google_client() {
  if (build::kGoogleClientId.empty()) return std::nullopt;
  GoogleClient client{.id = std::string(build::kGoogleClientId), .secret = std::nullopt};
  if (!build::kGoogleClientSecret.empty()) client.secret = std::string(build::kGoogleClientSecret);
  return client;
}

BloggerBackend new_blogger_backend(const std::string& profile_directory, std::shared_ptr<CredentialStore> credentials,
                                   std::optional<GoogleClient> google_client) {
  const bool configured = google_client.has_value();
  return BloggerBackend{
      .transfers_path = (profile_directory.ends_with('/') ? profile_directory : profile_directory + "/") +
                        "blogger-transfers.json",
      .credentials = std::move(credentials),
      .connect_cancel = std::make_shared<BloggerCancelChannel>(std::monostate{}),
      .operation_gate = std::make_shared<base::Gate>(),
      .configured = configured,
      .google_client = std::move(google_client),
  };
}

void send_blogger_cancel(const BloggerBackend& blogger) { blogger.connect_cancel->set(std::monostate{}); }

Result<boost::json::value> blogger_cancel_connect(const BloggerBackend& blogger) {
  send_blogger_cancel(blogger);
  return boost::json::value(nullptr);
}

}  // namespace penwise
