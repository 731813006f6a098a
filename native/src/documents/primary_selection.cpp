#include "documents/primary_selection.h"

#include "base/signal.h"
#include "platform/utf16.h"
#include "shell/clipboard.h"
#include "shell/main_thread.h"

#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace penwise {

namespace {

boost::json::value text_or_null(const std::optional<std::string>& text) {
  if (!text || !platform::is_valid_utf8(*text)) return nullptr;
  return boost::json::value(*text);
}

}  // namespace

base::Task<Result<boost::json::value>> read_primary_selection(shell::App& app) {
  auto [sender, receiver] = base::make_one_shot<shell::PrimarySelection>();
  app.main_thread().post([answer = std::make_shared<base::OneShotSender<shell::PrimarySelection>>(std::move(sender))] {
    shell::request_primary_selection(std::move(*answer));
  });
  auto receiving = receiver.receive();
  const auto selection = (co_await std::move(receiving)).value_or(shell::PrimarySelection{});
  co_return boost::json::value(
      boost::json::object{{"html", text_or_null(selection.html)}, {"text", text_or_null(selection.text)}});
}

}  // namespace penwise
