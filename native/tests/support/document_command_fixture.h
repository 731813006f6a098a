#pragma once

// What the tests of the file-writing document commands share: a workspace store in a scratch
// profile, a folder for the files the commands write, the user's hand in the file panels, and a
// runtime to await the commands' tasks on.

#include "base/runtime.h"
#include "documents/document_commands.h"
#include "documents/workspace_store.h"
#include "platform/fs.h"
#include "shell/dialogs.h"
#include "tests/fakes/scripted_dialogs.h"
#include "tests/fakes/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace penwise::testing {

// Futures need a default-constructible value.
template <class T>
base::Task<std::optional<T>> optionally(base::Task<T> task) {
  co_return co_await std::move(task);
}

inline bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

class DocumentCommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_workspace_store(dir_.path("profile"));
    ASSERT_TRUE(store) << store.error();
    backend_ = new_backend(std::move(store).value());
    ::mkdir(dir_.path("files").c_str(), 0700);
    files_ = *platform::file_system_calls().realpath(dir_.path("files").c_str());
  }

  std::string file(std::string_view name) const { return files_ + "/" + std::string(name); }

  DocumentCommandContext context() { return DocumentCommandContext{runtime_, backend_, dialogs_, "main"}; }

  template <class T>
  T await(base::Task<T> task) {
    auto future = runtime_.spawn_future(optionally(std::move(task)));
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) throw std::runtime_error("task hung");
    return std::move(*future.get());
  }

  fakes::TempDir dir_;
  std::string files_;
  base::Runtime runtime_;
  Backend backend_;
  std::shared_ptr<fakes::ScriptedDialogs> hand_ = std::make_shared<fakes::ScriptedDialogs>();
  std::shared_ptr<shell::DialogPlugin> dialogs_ = std::make_shared<shell::DialogPlugin>(hand_);
};

}  // namespace penwise::testing
