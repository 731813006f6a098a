// One Blogger send in a process of its own, as a second copy of the program would make it, so that
// a test can kill it at the worst moment. Arguments: the profile directory, the origin of the fake
// Google services, their authority's certificate, the refresh token and the post as JSON.

#include "blogger/submit.h"
#include "documents/workspace_store.h"
#include "tests/fakes/await_task.h"
#include "tests/fakes/memory_credential_store.h"

#include <boost/json/parse.hpp>

#include <chrono>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  using namespace penwise;
  if (argc != 6) return 2;
  auto store = std::make_shared<fakes::MemoryCredentialStore>();
  store->put(std::string(kBloggerRefreshTokenRef), argv[4]);
  BloggerServices services{.origins = {.accounts = "https://accounts.example", .oauth = argv[2], .api = argv[2]},
                           .ca_file = std::filesystem::path(argv[3]),
                           .opener = nullptr,
                           .timings = {}};
  const auto blogger = new_blogger_backend(argv[1], store, GoogleClient{"penwise-client", std::nullopt}, services);
  auto opened = open_workspace_store(argv[1]);
  const auto post = post_from_json(boost::json::parse(argv[5]));
  if (!opened || !post) return 2;
  auto workspace = std::make_shared<Backend>(new_backend(std::move(opened).value()));
  base::Runtime runtime;
  const auto answer =
      fakes::await_task(runtime, blogger_submit(runtime, blogger, workspace, *post, false), std::chrono::minutes(2));
  std::puts(answer ? "sent" : answer.error().c_str());
  return answer ? 0 : 1;
}
