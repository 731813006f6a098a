// `save_docx` on real files in a scratch directory, with the user's hand in the save panel
// scripted: its argument reader, its checks, the panel it shows and the write that keeps the
// replaced file as ".previous".

#include "export/docx_commands.h"
#include "export/docx_storage.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "tests/fakes/scripted_dialogs.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fixtures/output_files.h"
#include "tests/support/document_command_fixture.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace penwise {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using fakes::read_file;
using Reply = Result<json::value>;
using testing::optionally;
using testing::exists;

// Runs the whole command through the fixture's context and waits for its reply. A test must script
// the panel's answer through hand_ before it calls save, because save does not return until the
// command is over.
class SaveDocx : public testing::DocumentCommandFixture {
 protected:
  Reply save(DocxSaveRequest request) { return await(save_docx(context(), std::move(request))); }
};

// Builds the call as the page would send it, with a responder that drops its answer, and runs just
// the argument reader. The reader yields a tuple, and the request is its first element.
Result<DocxSaveRequest> read_arguments(json::object args) {
  shell::Invocation call{"save_docx", std::move(args), "main", "penwise://app/", shell::Responder([](auto) {})};
  auto read = docx_save_arguments(call);
  if (!read) return read.failure();
  return std::get<0>(std::move(read).value());
}

TEST(SaveDocxArguments, BytesArriveAsStrictBase64) {
  const std::string docx = fixtures::minimal_docx();
  auto read = read_arguments({{"bytes", platform::base64_standard(docx)}, {"suggestedName", "Rapor"}, {"documentId", "d-1"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->bytes, docx);
  EXPECT_EQ(read->suggested_name, "Rapor");
  EXPECT_EQ(read->document_id, "d-1");

  json::array numbers;
  // Plain char may be signed. Without the cast, bytes from 0x80 up would turn into negative
  // numbers and the array would no longer be a faithful list of bytes.
  for (const char byte : docx) numbers.emplace_back(static_cast<unsigned char>(byte));
  // An array of numbers, a text without its padding (six characters, not a multiple of four), a
  // text with a space inside, and null. The strict reader refuses them all with the same error,
  // naming the argument.
  const json::value refused[] = {numbers, "UEsDBA", "UEsD BA==", nullptr};
  for (const auto& bytes : refused) {
    EXPECT_EQ(read_arguments({{"bytes", bytes}, {"suggestedName", "R"}, {"documentId", "d"}}).error(),
              shell::argument_error("bytes"))
        << json::serialize(bytes);
  }
  // The bytes are correctly padded this time, so the missing name is the only thing left to
  // refuse.
  EXPECT_EQ(read_arguments({{"bytes", "UEsDBA=="}, {"documentId", "d"}}).error(), shell::argument_error("suggestedName"));
}

TEST_F(SaveDocx, RequestsAreCheckedBeforeAnyPanel) {
  const std::string docx = fixtures::minimal_docx();
  struct Case {
    std::string id;
    std::string name;
    std::string bytes;
    std::string_view error;
  };
  // The first four cases carry a good archive, so the id or the name must be the cause: 81
  // characters against a limit of 80, an underscore, an empty id, and a name of 201 characters
  // against a limit of 200. The last has an acceptable id and name but bytes that merely start
  // like an archive.
  const Case cases[] = {
      {std::string(81, 'a'), "Rapor", docx, kInvalidDocxSaveRequest},
      {"doc_1", "Rapor", docx, kInvalidDocxSaveRequest},
      {"", "Rapor", docx, kInvalidDocxSaveRequest},
      {"d", std::string(201, 'x'), docx, kInvalidDocxSaveRequest},
      {"d", "PK\3\4 but not an archive", "PK\3\4 but not an archive", kInvalidDocx},
  };
  // The request takes bytes, name, id, which is the reverse of the order in Case.
  for (const auto& c : cases) EXPECT_EQ(save({c.bytes, c.name, c.id}).error(), c.error) << c.id << " " << c.name;
  EXPECT_TRUE(hand_->shown().empty());

  // Two hundred characters of two bytes each are within the limit.
  std::string turkish;
  // The name grows to 400 bytes and is still accepted below, so the limit counts characters, not
  // bytes.
  for (int i = 0; i < 200; ++i) turkish += "ş";
  // Getting as far as a canceled panel proves that the checks passed. Canceling is a normal reply
  // with a value, not an error.
  hand_->cancel();
  EXPECT_EQ(json::serialize(save({docx, turkish, std::string(80, '7')}).value()), R"({"canceled":true})");
}

TEST_F(SaveDocx, ThePanelProposesAWordFileAndAnExistingFileKeepsItsPreviousCopy) {
  const std::string first = fixtures::minimal_docx();
  // The chosen path has no extension. The command adds ".docx" and reports the completed path in
  // its reply.
  hand_->choose(file("Rapor"));
  auto saved = save({first, "Rapor: taslak", "doc-1"});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(json::serialize(*saved), json::serialize(json::object{{"canceled", false}, {"path", file("Rapor.docx")}}));
  const auto shown = hand_->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].save);
  EXPECT_EQ(shown[0].window, "main");
  EXPECT_EQ(shown[0].title, "Word belgesi olarak dışa aktar");
  EXPECT_EQ(shown[0].filter.name, "Word belgesi");
  EXPECT_EQ(shown[0].filter.extensions, std::vector<std::string>{"docx"});
  EXPECT_EQ(shown[0].default_name, "Rapor- taslak.docx");
  EXPECT_EQ(read_file(file("Rapor.docx")), first);

  auto entries = fixtures::docx_entries();
  entries.push_back({"word/styles.xml", "<w:styles/>"});
  const std::string second = fixtures::zip_archive(entries);
  // Makes sure that the second archive is valid by itself, so a failed save below cannot be blamed
  // on the fixture.
  ASSERT_TRUE(check_docx_archive(second));
  hand_->choose(file("Rapor.docx"));
  ASSERT_TRUE(save({second, "Rapor", "doc-1"}));
  EXPECT_EQ(read_file(file("Rapor.docx")), second);
  EXPECT_EQ(read_file(file("Rapor.docx.previous")), first);

  // Another extension is refused outright. It is neither replaced nor completed to
  // "Rapor.doc.docx".
  hand_->choose(file("Rapor.doc"));
  EXPECT_EQ(save({second, "Rapor", "doc-1"}).error(), kDocxExtension);
  hand_->no_answer();
  EXPECT_EQ(save({second, "Rapor", "doc-1"}).error(), kNoPanelAnswer);
  hand_->choose("https://example.com/Rapor.docx");
  EXPECT_EQ(save({second, "Rapor", "doc-1"}).error(), kSaveNotLocal);
}

TEST_F(SaveDocx, ACloseRequestedWhileThePanelIsOpenWritesNothing) {
  hand_->hold();
  // Started on the runtime and not awaited here, because this thread has to act while the panel is
  // still open.
  auto saving = runtime_.spawn_future(optionally(save_docx(context(), {fixtures::minimal_docx(), "Rapor", "doc-1"})));
  // Polls for up to 1,000 times 10 ms, ten seconds in all, so that the close request below cannot
  // come before the panel is open.
  for (int i = 0; i < 1'000 && !hand_->holding(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(hand_->holding());
  {
    // The inner scope gives the store back before the panel is answered, so the save can reach it
    // again.
    auto locked = backend_.store->lock();
    ASSERT_TRUE(locked);
    (*locked)->generation += 1;
    (*locked)->close_request = {true, (*locked)->generation, std::nullopt};
  }
  hand_->answer_held({false, file("Rapor.docx")});
  ASSERT_EQ(saving.wait_for(20s), std::future_status::ready);
  // The user did choose a file, but the operation began under the previous generation and is stale
  // by the time the path arrives.
  EXPECT_EQ(saving.get()->error(), kFileOperationCanceled);
  EXPECT_FALSE(exists(file("Rapor.docx")));
}

}  // namespace
}  // namespace penwise
