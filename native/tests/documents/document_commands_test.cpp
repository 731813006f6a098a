// Opening, binding and saving documents and the file steps of the export commands, on real files
// in a scratch directory, with the user's hand in the native panels scripted.

#include "documents/document_commands.h"
#include "export/docx_storage.h"
#include "export/instagram_image.h"
#include "export/pdf_storage.h"
#include "platform/crypto.h"
#include "storage/file_store.h"
#include "tests/fakes/faulty_file_system.h"
#include "tests/fakes/scripted_dialogs.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fixtures/output_files.h"
#include "tests/support/document_command_fixture.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace penwise {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using fakes::read_file;
using fakes::write_file;
using Reply = Result<json::value>;
using testing::optionally;
using testing::exists;

// Written out here instead of taken from a header. The tests below reach this sentence only by
// exceeding a size limit: 8,000,000 bytes for opened or replaced files, 32,000,000 for produced
// output.
constexpr std::string_view kSizeRefused = "Dosya normal bir dosya değil veya boyut sınırını aşıyor.";

// Both times are fixed, so the same id and text give the same bytes. Tests rely on this when they
// compare a file on disk with a freshly built record, including its final newline.
std::string native_record(std::string_view id, std::string_view text = "Merhaba\n") {
  json::object document{{"id", id},
                        {"title", "Notlar"},
                        {"delta", {{"ops", json::array{json::object{{"insert", text}}}}}},
                        {"createdAt", "2024-05-01T10:00:00.000Z"},
                        {"updatedAt", "2024-05-01T10:00:00.000Z"}};
  return json::serialize(json::object{{"format", "penwise-document"}, {"version", 1}, {"document", document}}) + "\n";
}

// The head is the same for every page and only the body varies. A refusal of one page and the
// acceptance of another can therefore be put down to the body alone.
std::string html_page(std::string_view body = "<body><p>Merhaba</p>") {
  return std::string("<!doctype html><html lang=\"tr\"") +
         "><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
         "content=\"default-src &#39;none&#39;; script-src &#39;none&#39;; style-src "
         "&#39;unsafe-inline&#39;; img-src &#39;none&#39;; font-src &#39;none&#39;; media-src "
         "&#39;none&#39;; connect-src &#39;none&#39;; object-src &#39;none&#39;; frame-src "
         "&#39;none&#39;; base-uri &#39;none&#39;; form-action &#39;none&#39;\"><meta "
         "name=\"referrer\" content=\"no-referrer\"><meta name=\"viewport\" "
         "content=\"width=device-width, initial-scale=1\"><title>Notlar</title><style>body{color:#222}</style></head>" +
         std::string(body) + "</body></html>";
}

template <class F>
bool eventually(F condition) {
  // Up to 1,000 tries with 10 ms between them give the condition about ten seconds. Running out
  // returns false instead of hanging, so callers must assert the result before they go on.
  for (int i = 0; i < 1'000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string string_of(const json::value& value) { return std::string(value.as_string()); }

class DocumentFiles : public testing::DocumentCommandFixture {
 protected:
  Reply open() { return await(open_document(context())); }
  Reply open_chosen(const std::string& path) {
    // The answer has to be scripted before the command starts, because open() waits for the whole
    // command and leaves no chance to answer the panel afterwards.
    hand_->choose(path);
    return open();
  }
  Reply bind(std::string token, std::string id) { return await(bind_document(runtime_, backend_, token, id)); }

  Reply save(SaveRequest request) { return await(save_document(context(), std::move(request))); }
  // The same id goes into the record and into the request, since a native save refuses a record
  // whose id differs from the document's. With save_as left false, a bound document is written
  // without a panel.
  Reply save_native(std::string_view id, std::string_view text, bool save_as = false) {
    return save({native_record(id, text), "penwise", "Notlar", std::string(id), save_as});
  }
  Reply save_chosen(const std::string& path, SaveRequest request) {
    hand_->choose(path);
    return save(std::move(request));
  }

  template <class F>
  void with_store(F change) {
    // The lock is held until change returns, so the callback should only look at or edit the store
    // and never run a command that needs the lock itself. A failed assertion here leaves this
    // helper, not the calling test. An exception from change passes through while the lock is
    // still held, which the broken-store test depends on.
    auto locked = backend_.store->lock();
    ASSERT_TRUE(locked);
    change(**locked);
  }

  // What the close protocol does when the window is asked to close: a new epoch.
  void request_close() {
    // The request carries the generation after the increment, so an operation begun at generation
    // n finds n + 1 when it resumes and is refused as cancelled. The request also stays pending,
    // which blocks new operations and binds.
    with_store([](WorkspaceStore& store) {
      store.generation += 1;
      store.close_request = {true, store.generation, std::nullopt};
    });
  }

  std::size_t panels_shown() const { return hand_->shown().size(); }

};

// ---- open_document ----------------------------------------------------------------------------

TEST_F(DocumentFiles, TheOpenPanelAsksForOneOfTheReadableKinds) {
  EXPECT_EQ(open_chosen(file("missing.txt")).error(), kFileAccessError);
  hand_->cancel();
  // Cancelling is a success with a null value, not an error, so the caller can tell it from a file
  // that could not be read.
  const auto cancelled = open();
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->is_null());

  const auto shown = hand_->shown();
  // The failed open of the missing file showed a panel too, so index 1 is the cancelled one. The
  // size is asserted first because the lines below index into the list.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].window, "main");
  EXPECT_FALSE(shown[1].save);
  EXPECT_EQ(shown[1].title, "Belge aç");
  EXPECT_EQ(shown[1].filter.name, "Penwise, Word, PDF ve metin belgeleri");
  EXPECT_EQ(shown[1].filter.extensions,
            (std::vector<std::string>{"penw", "penwise", "txt", "md", "markdown", "json", "docx", "pdf"}));

  // A cancelled panel ended the operation: the next open starts at once.
  write_file(file("a.txt"), "a");
  EXPECT_TRUE(open_chosen(file("a.txt")));
}

// Only the last extension decides: report.pdf.txt is text, and report.txt.pdf is binary although
// its bytes are no PDF. A leading dot alone (".penw") and a trailing dot ("notes.") count as no
// usable extension. Letter case is ignored, but a dotless "ı" is not taken for the "i" or "x" of a
// known extension.
TEST_F(DocumentFiles, FileKindsFollowTheLastExtensionInAnyCase) {
  const std::string pdf = fixtures::minimal_pdf();
  const std::string native = native_record("doc-1");
  struct Case {
    const char* name;
    std::string bytes;
    const char* kind;  // "text", "native", "binary" or the refusal
  } cases[] = {
      {"Notes.MD", "# Başlık\n", "text"},
      {"notes.markdown", "*x*", "text"},
      {"NOTES.TXT", "düz", "text"},
      {"report.pdf.txt", "still text", "text"},
      {"Report.PDF", pdf, "binary"},
      {"report.txt.pdf", "not even a PDF", "binary"},
      {"letter.DocX", fixtures::minimal_docx(), "binary"},
      {"Doc.PENW", native, "native"},
      {"doc.Penwise", native, "native"},
      {"record.JSON", native, "text"},
      {"README", "text", "Bu önizlemede bu dosya biçimi açılamaz."},
      {"photo.png", "png", "Bu önizlemede bu dosya biçimi açılamaz."},
      {"archive.tar.gz", "gz", "Bu önizlemede bu dosya biçimi açılamaz."},
      {"notes.", "x", "Bu önizlemede bu dosya biçimi açılamaz."},
      {".penw", native, "Bu önizlemede bu dosya biçimi açılamaz."},
      {"notes.t\xC4\xB1t", "x", "Bu önizlemede bu dosya biçimi açılamaz."},
      {"notes.\xFF", "x", "Bu önizlemede bu dosya biçimi açılamaz."},
      {"other.json", "{\"a\":1}", "Desteklenmeyen Penwise dosyası."},
      {"broken.penw", "{\"format\":", "Belge JSON kaydı okunamadı."},
      {"bom.penw", "\xEF\xBB\xBF" + native, "Belge JSON kaydı okunamadı."},
      {"latin1.penw", "{\"x\":\"\xE7\"}", "Dosyanın UTF-8 metni okunamadı; asıl dosya korundu."},
      {"latin1.txt", "ça\xE7", "Dosyanın UTF-8 metni okunamadı; asıl dosya korundu."},
      {"\xE7ok.txt", "x", "Dosya adı okunamadı."},
      {"\xE7ok.pdf", pdf, "Dosya adı okunamadı."},
  };
  for (const auto& c : cases) {
    write_file(file(c.name), c.bytes);
    const auto reply = open_chosen(file(c.name));
    const std::string kind = c.kind;
    // The kind column has two uses: one of three words for a successful open, or else the exact
    // refusal sentence. A reply that wrongly succeeds is compared as "opened", so error() is not
    // asked of a reply that has a value.
    if (kind != "text" && kind != "native" && kind != "binary") {
      EXPECT_EQ(reply ? std::string("opened") : reply.error(), kind) << c.name;
      continue;
    }
    if (kind == "binary") {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error();
      const auto& opened = reply->as_object();
      EXPECT_EQ(opened.size(), 2u) << c.name;
      EXPECT_EQ(opened.begin()->key(), "name");
      EXPECT_EQ(string_of(opened.at("name")), c.name);
      std::string bytes;
      // Each number from 0 to 255 is cast back to one char, which rebuilds the original bytes,
      // also those above 127 where char may be signed.
      for (const auto& byte : opened.at("bytes").as_array()) bytes += static_cast<char>(byte.to_number<int>());
      EXPECT_EQ(bytes, c.bytes) << c.name;
      continue;
    }
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    const auto& opened = reply->as_object();
    EXPECT_EQ(string_of(opened.at("name")), c.name);
    EXPECT_EQ(string_of(opened.at("contents")), c.bytes) << c.name;
    // Only .penw and .penwise files get a token. record.JSON holds a perfectly valid record and
    // still opens as plain text without one, so it cannot be bound for saving back.
    EXPECT_EQ(opened.contains("token"), kind == "native") << c.name;
    EXPECT_EQ(opened.begin()->key(), "contents");
    EXPECT_FALSE(opened.contains("bytes")) << c.name;
  }
  // The two successful native rows, Doc.PENW and doc.Penwise, each leave a token pending. Refused
  // .penw files must leave none, or failed opens would use up the limit on pending tokens.
  with_store([](WorkspaceStore& store) { EXPECT_EQ(store.pending.size(), 2u); });
}

TEST_F(DocumentFiles, TextIsHandedOverExactlyAsRead) {
  // The byte order mark and the CRLF line ends must survive. The text path keeps a mark that the
  // native path refuses as unreadable JSON.
  const std::string text = "\xEF\xBB\xBFsatır 1\r\nsatır 2\r\n";
  write_file(file("crlf.txt"), text);
  EXPECT_EQ(string_of(open_chosen(file("crlf.txt"))->at("contents")), text);
  write_file(file("empty.txt"), "");
  // An empty file is an ordinary success with an empty string, not a failure.
  EXPECT_EQ(string_of(open_chosen(file("empty.txt"))->at("contents")), "");
}

// The limit is inclusive: 8,000,000 bytes open and 8,000,001 are refused. Both extensions are
// tried because text comes back as a string and PDF bytes as an array of numbers.
TEST_F(DocumentFiles, ReadsStopAtEightMillionBytes) {
  for (const std::string extension : {"txt", "pdf"}) {
    write_file(file("largest." + extension), std::string(8'000'000, 'a'));
    const auto largest = open_chosen(file("largest." + extension));
    ASSERT_TRUE(largest) << largest.error();
    const auto& opened = largest->as_object();
    EXPECT_EQ(extension == "txt" ? opened.at("contents").as_string().size() : opened.at("bytes").as_array().size(),
              8'000'000u);
    write_file(file("larger." + extension), std::string(8'000'001, 'a'));
    EXPECT_EQ(open_chosen(file("larger." + extension)).error(), kSizeRefused) << extension;
  }
}

TEST_F(DocumentFiles, PdfBytesAreHandedOverAsNumbersOfEveryValue) {
  std::string every;
  // One file with each byte value once, in order, makes position i hold value i. A sign error
  // would show from index 128 on, where 128 would turn into -128.
  for (int value = 0; value < 256; ++value) every += static_cast<char>(value);
  write_file(file("every.pdf"), every);
  const auto opened = open_chosen(file("every.pdf"));
  ASSERT_TRUE(opened) << opened.error();
  const auto& bytes = opened->at("bytes").as_array();
  ASSERT_EQ(bytes.size(), 256u);
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i].to_number<std::int64_t>(), static_cast<std::int64_t>(i));
  // The 28 characters reach up to the colon after "bytes", which pins the key order in the
  // serialized reply: the name comes before the long array.
  EXPECT_EQ(json::serialize(opened.value()).substr(0, 28), R"({"name":"every.pdf","bytes":)");
}

TEST_F(DocumentFiles, LinksToTextAreFollowedAndNamedAfterTheirTarget) {
  write_file(file("real notes.txt"), "hedef");
  ::symlink(file("real notes.txt").c_str(), file("link.txt").c_str());
  const auto text = open_chosen(file("link.txt"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(string_of(text->at("contents")), "hedef");
  // The name comes from the resolved target, not from the link the user picked.
  EXPECT_EQ(string_of(text->at("name")), "real notes.txt");

  write_file(file("native.penw"), native_record("doc-1"));
  ::symlink(file("native.penw").c_str(), file("link.penw").c_str());
  const auto native = open_chosen(file("link.penw"));
  ASSERT_TRUE(native) << native.error();
  with_store([&](WorkspaceStore& store) {
    // The pending entry holds the target's path, so a binding made from this token writes to
    // native.penw and leaves the link itself in place.
    EXPECT_EQ(store.pending.at(std::string(native->at("token").as_string())).path, file("native.penw"));
  });

  // A PDF is read from the path as chosen: a link to one is refused by the read.
  write_file(file("real.pdf"), fixtures::minimal_pdf());
  ::symlink(file("real.pdf").c_str(), file("link.pdf").c_str());
  EXPECT_EQ(open_chosen(file("link.pdf")).error(), kFileAccessError);
}

TEST_F(DocumentFiles, PanelAnswersThatAreNotALocalFile) {
  write_file(file("a.txt"), "a");
  hand_->no_answer();
  // A panel that gives no answer at all is an error, unlike a cancelled one, which succeeds with
  // null.
  EXPECT_EQ(open().error(), kNoPanelAnswer);
  // A file URL that names another host is refused just like a foreign scheme. Below, an empty host
  // and "localhost" both count as this machine.
  for (const std::string& location : std::vector<std::string>{"https://example.com/a.txt", "file://server" + file("a.txt"), "sftp:///a.txt"}) {
    EXPECT_EQ(open_chosen(location).error(), kOpenNotLocal) << location;
  }
  for (const std::string& location : std::vector<std::string>{"file://" + file("a.txt"), "file://localhost" + file("a.txt")}) {
    const auto reply = open_chosen(location);
    EXPECT_TRUE(reply) << location << ": " << reply.error();
  }
}

TEST_F(DocumentFiles, NoPanelWhileAnotherFileOperationRuns) {
  // The reply stays in a local for the whole test because the operation it holds must still be
  // running when the two commands are tried. Both must be refused before a panel appears, so the
  // user is never asked for a file that cannot be used.
  auto running = await(begin_file_operation(runtime_, backend_));
  ASSERT_TRUE(running);
  EXPECT_EQ(open().error(), kFileOperationBusy);
  EXPECT_EQ(save_native("doc-1", "x").error(), kFileOperationBusy);
  EXPECT_EQ(panels_shown(), 0u);
}

// ---- tokens and bindings ------------------------------------------------------------------------

TEST_F(DocumentFiles, TokensAreSpentOnceAndBindTheFileAsRead) {
  const std::string record = native_record("doc-1");
  write_file(file("notes.penw"), record);
  const auto opened = open_chosen(file("notes.penw"));
  ASSERT_TRUE(opened) << opened.error();
  const std::string token(opened->at("token").as_string());
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

  // An underscore is not allowed in a document id. The id is checked before the token is taken, so
  // this mistake costs nothing and the same token binds successfully further down.
  EXPECT_EQ(bind(token, "doc_1").error(), kInvalidBinding);  // the token stays pending
  EXPECT_EQ(bind(std::string(81, 'a'), "doc-1").error(), kInvalidToken);
  const auto bound = bind(token, "doc-1");
  ASSERT_TRUE(bound) << bound.error();
  EXPECT_TRUE(bound->is_null());
  with_store([&](WorkspaceStore& store) {
    EXPECT_TRUE(store.pending.empty());
    EXPECT_EQ(store.bound.at("doc-1").path, file("notes.penw"));
    // The binding keeps the digest of the bytes as they were read at opening. A later plain save
    // compares the file with it to notice changes made by others.
    EXPECT_EQ(store.bound.at("doc-1").digest, platform::sha256(record));
  });
  // Spent, empty and unknown tokens all get the same answer; only one that is too long, like the
  // 81 characters above, is called invalid.
  EXPECT_EQ(bind(token, "doc-1").error(), kSpentToken);
  EXPECT_EQ(bind("", "doc-1").error(), kSpentToken);
  EXPECT_EQ(bind("00000000-0000-4000-8000-000000000000", "doc-1").error(), kSpentToken);
  // The token is already spent here, yet the answer concerns the id, which shows again that the id
  // is checked first.
  EXPECT_EQ(bind(token, "").error(), kInvalidBinding);
  EXPECT_EQ(bind(token, std::string(81, 'a')).error(), kInvalidBinding);
}

TEST_F(DocumentFiles, AtMost128PendingTokensAnd100BoundDocuments) {
  write_file(file("notes.penw"), native_record("doc-1"));
  std::set<std::string> tokens;
  for (int i = 0; i < 128; ++i) {
    const auto opened = open_chosen(file("notes.penw"));
    ASSERT_TRUE(opened) << i << ": " << opened.error();
    tokens.insert(std::string(opened->at("token").as_string()));
  }
  EXPECT_EQ(tokens.size(), 128u);
  // All 128 places are taken, so the 129th native open is refused. Text and JSON files need no
  // token and still open.
  EXPECT_EQ(open_chosen(file("notes.penw")).error(), kTooManyPendingFiles);
  write_file(file("notes.txt"), "x");
  write_file(file("record.json"), native_record("doc-1"));
  for (const char* name : {"notes.txt", "record.json"}) EXPECT_TRUE(open_chosen(file(name))) << name;

  auto token = tokens.begin();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(bind(*token++, "doc-" + std::to_string(i)));
  // The iterator is not advanced here on purpose: the next line offers the same token again to
  // show that the refused bind consumed it.
  EXPECT_EQ(bind(*token, "doc-100").error(), kTooManyDocuments);
  EXPECT_EQ(bind(*token++, "doc-7").error(), kSpentToken);  // used up by the refused bind
  // The limit counts documents, not binds. doc-7 is already among the 100, so binding it again
  // replaces its entry instead of adding one.
  EXPECT_TRUE(bind(*token++, "doc-7"));
  with_store([](WorkspaceStore& store) {
    EXPECT_EQ(store.bound.size(), 100u);
    // Of 128 tokens, 100 went to the first binds, one to the refused bind and one to the second
    // bind of doc-7: 128 - 100 - 1 - 1 = 26.
    EXPECT_EQ(store.pending.size(), 26u);
  });
}

TEST_F(DocumentFiles, ACloseRequestWhileThePanelIsOpenCancelsTheOpen) {
  write_file(file("notes.penw"), native_record("doc-1"));
  write_file(file("second.penw"), native_record("doc-1"));
  // This token is issued before the close request, so it can show afterwards that an older token
  // cannot be bound either while the request is pending.
  const auto earlier = open_chosen(file("second.penw"));
  ASSERT_TRUE(earlier);

  hand_->hold();
  // Started as a future because the command stays suspended in the held panel; waiting for it here
  // would block the test before it could send the close request.
  auto opening = runtime_.spawn_future(optionally(open_document(context())));
  // The close request must come after the operation has begun and reached its panel. Sent earlier,
  // it would be refused as busy and never test the cancelled answer.
  ASSERT_TRUE(eventually([&] { return hand_->holding(); }));
  request_close();
  hand_->answer_held({false, file("notes.penw")});
  ASSERT_EQ(opening.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(opening.get()->error(), kFileOperationCanceled);
  with_store([](WorkspaceStore& store) {
    // The one entry left is the token from the earlier open. The cancelled open added none, and it
    // gave the operation slot back.
    EXPECT_EQ(store.pending.size(), 1u);
    EXPECT_FALSE(store.operation_active);
  });
  // While the close request is pending nothing is bound and no operation starts.
  EXPECT_EQ(bind(std::string(earlier->at("token").as_string()), "doc-1").error(), kInvalidBinding);
  EXPECT_EQ(open().error(), kFileOperationBusy);
}

// ---- save_document ------------------------------------------------------------------------------

TEST_F(DocumentFiles, ANativeSaveBindsThePlainSaveThatFollows) {
  // The user's path has no extension, so ".penw" is added to it. The suggested name only fills in
  // the panel: "a/b:c" is offered as "a-b-c.penw" but does not affect where the file goes.
  EXPECT_TRUE(save_chosen(file("notes"), {native_record("doc-1", "bir\n"), "penwise", "a/b:c", "doc-1", false}));
  auto shown = hand_->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].save);
  EXPECT_EQ(shown[0].title, "Belgeyi kaydet");
  EXPECT_EQ(shown[0].filter.name, "Penwise belgesi (.penw)");
  EXPECT_EQ(shown[0].filter.extensions, (std::vector<std::string>{"penw", "penwise"}));
  EXPECT_EQ(shown[0].default_name, "a-b-c.penw");
  EXPECT_EQ(read_file(file("notes.penw")), native_record("doc-1", "bir\n"));
  EXPECT_EQ(fakes::permissions_of(file("notes.penw")), 0600u);
  // Nothing was replaced by the first save, so there is nothing to keep. The second save below has
  // an old version and moves it to ".previous".
  EXPECT_FALSE(exists(file("notes.penw.previous")));

  const auto second = save_native("doc-1", "iki\n");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, json::parse(R"({"canceled": false, "path": ")" + file("notes.penw") + "\"}"));
  // Still one panel: the second save went straight to the bound path.
  EXPECT_EQ(panels_shown(), 1u);
  EXPECT_EQ(read_file(file("notes.penw")), native_record("doc-1", "iki\n"));
  EXPECT_EQ(read_file(file("notes.penw.previous")), native_record("doc-1", "bir\n"));

  // Save As always asks, even for a bound document.
  hand_->cancel();
  // A cancelled save is a successful reply without a path, and the document stays bound to its old
  // file.
  EXPECT_EQ(*save_native("doc-1", "üç\n", true), json::parse(R"({"canceled": true})"));
  EXPECT_EQ(panels_shown(), 2u);
  with_store([](WorkspaceStore& store) { EXPECT_FALSE(store.operation_active); });
}

TEST_F(DocumentFiles, ABoundFileChangedBehindTheProgramIsNotOverwritten) {
  ASSERT_TRUE(save_chosen(file("notes.penw"), {native_record("doc-1", "bir\n"), "penwise", "Notlar", "doc-1", false}));
  const std::string outside = native_record("doc-1", "başka bir program\n");
  write_file(file("notes.penw"), outside);
  // The second attempt proves that a refusal has no side effect. Had the first one taken over the
  // new digest, the retry would overwrite the other program's work.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(save_native("doc-1", "iki\n").error(), kChangedOutside);
    EXPECT_EQ(read_file(file("notes.penw")), outside);
    EXPECT_FALSE(exists(file("notes.penw.previous")));
  }
  // Save As to the same file takes the changed (still valid) record into ".previous" and binds again.
  ASSERT_TRUE(save_chosen(file("notes.penw"), {native_record("doc-1", "iki\n"), "penwise", "Notlar", "doc-1", true}));
  EXPECT_EQ(read_file(file("notes.penw.previous")), outside);
  EXPECT_TRUE(save_native("doc-1", "üç\n"));
  EXPECT_EQ(read_file(file("notes.penw")), native_record("doc-1", "üç\n"));

  ::unlink(file("notes.penw").c_str());
  // A bound file that has vanished counts as changed. The save must not quietly create it again at
  // a place the user may have cleared.
  EXPECT_EQ(save_native("doc-1", "dört\n").error(), kChangedOutside);
  EXPECT_FALSE(exists(file("notes.penw")));
  EXPECT_EQ(panels_shown(), 2u);
}

TEST_F(DocumentFiles, AnOpenedAndBoundFileIsSavedBackWithoutAPanel) {
  write_file(file("opened.penwise"), native_record("doc-9", "ilk\n"));
  const auto opened = open_chosen(file("opened.penwise"));
  ASSERT_TRUE(opened);
  // Opening alone does not bind. Only after this step does a plain save know its target and the
  // digest it must find there.
  ASSERT_TRUE(bind(std::string(opened->at("token").as_string()), "doc-9"));
  const auto saved = save_native("doc-9", "son\n");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(string_of(saved->at("path")), file("opened.penwise"));
  EXPECT_EQ(read_file(file("opened.penwise")), native_record("doc-9", "son\n"));
  EXPECT_EQ(read_file(file("opened.penwise.previous")), native_record("doc-9", "ilk\n"));
  EXPECT_EQ(panels_shown(), 1u);  // the open panel only
}

TEST_F(DocumentFiles, TargetsAndExtensions) {
  const std::string txt = "düz metin";
  write_file(file("exists.penw"), native_record("doc-1", "eski\n"));
  write_file(file("exists.txt"), "eski metin");
  write_file(file("page.html"), "eski sayfa");
  struct Case {
    const char* chosen;
    const char* format;
    const char* written;  // the file written, or nothing with `refusal`
    std::string_view refusal;
  } cases[] = {
      {"notes.doc", "txt", nullptr, kSaveExtensionMismatch},
      {"notes.", "txt", nullptr, kSaveExtensionMismatch},
      {"notes.txt", "penwise", nullptr, kSaveExtensionMismatch},
      {"notes.\xFF", "penwise", nullptr, kSaveExtensionMismatch},
      {"NOTES.TXT", "txt", "NOTES.TXT", {}},
      {"plain", "txt", "plain.txt", {}},
      {"notes.PENWISE", "penwise", "notes.PENWISE", {}},
      // An added extension never replaces a file the user did not choose ...
      {"exists", "penwise", nullptr, kFileAccessError},
      {"page", "html", nullptr, kFileAccessError},
      // ... except a plain-text target, which is kept in ".previous".
      {"exists", "txt", "exists.txt", {}},
      {"page.htm", "html", nullptr, kHtmlExtension},
      {"page.html", "html", "page.html", {}},
      {"fresh", "html", "fresh.html", {}},
      {"missing-dir/notes.txt", "txt", nullptr, kFileAccessError},
  };
  for (const auto& c : cases) {
    const std::string format = c.format;
    // The contents have to match the format, because native and HTML saves check what they are
    // given. That way each refusal in the table comes from the target and not from the contents.
    const std::string contents = format == "penwise" ? native_record("doc-1") : format == "html" ? html_page() : txt;
    // As Save As: after the first native save the document is bound.
    const auto reply = save_chosen(file(c.chosen), {contents, format, "Notlar", "doc-1", true});
    if (!c.written) {
      EXPECT_EQ(reply ? std::string("written") : reply.error(), c.refusal) << c.chosen << " as " << c.format;
      continue;
    }
    ASSERT_TRUE(reply) << c.chosen << " as " << c.format << ": " << reply.error();
    EXPECT_EQ(string_of(reply->at("path")), file(c.written));
    EXPECT_EQ(read_file(file(c.written)), contents) << c.chosen;
  }
  EXPECT_EQ(read_file(file("exists.penw")), native_record("doc-1", "eski\n"));
  EXPECT_EQ(read_file(file("exists.txt.previous")), "eski metin");
  EXPECT_FALSE(exists(file("page.html.previous")));
  // NOTES.TXT was written by an accepted row, so the check on notes.txt needs a file system that
  // tells upper from lower case. The same holds for other tests that use names differing only in
  // case.
  EXPECT_FALSE(exists(file("notes.doc")) || exists(file("notes.txt")) || exists(file("page.htm")));
  EXPECT_EQ(hand_->shown()[0].default_name, "Notlar.txt");

  // Each row saves with save_as and shows one panel, so the panel index equals the row index. Row
  // 8, "page" as HTML, is the first HTML row.
  const auto html_panel = hand_->shown()[8];
  EXPECT_EQ(html_panel.title, "HTML olarak dışa aktar");
  EXPECT_EQ(html_panel.filter.name, "HTML belgesi");
  EXPECT_EQ(html_panel.filter.extensions, std::vector<std::string>{"html"});
  EXPECT_EQ(html_panel.default_name, "Notlar.html");
  EXPECT_EQ(hand_->shown()[0].filter.name, "Düz metin");
  // Plain-text and HTML saves bind nothing.
  with_store([](WorkspaceStore& store) { EXPECT_EQ(store.bound.size(), 1u); });
}

TEST_F(DocumentFiles, RequestsRefusedBeforeAnyPanel) {
  struct Case {
    SaveRequest request;
    std::string_view refusal;
  } cases[] = {
      {{"x", "TXT", "Notlar", "doc-1", false}, "Bu dosya biçiminde kayıt desteklenmiyor."},
      {{"x", "docx", "Notlar", "doc-1", false}, "Bu dosya biçiminde kayıt desteklenmiyor."},
      {{native_record("doc-2"), "penwise", "Notlar", "doc-1", false}, "Kayıt belge kimliğiyle eşleşmiyor."},
      {{"x", "txt", "Notlar", "doc_1", false}, "Kayıt isteği geçersiz veya çok büyük."},
      {{std::string(8'000'001, 'x'), "txt", "Notlar", "doc-1", false}, "Kayıt isteği geçersiz veya çok büyük."},
      {{html_page("<body><script>alert(1)</script>"), "html", "Notlar", "doc-1", false},
       "HTML belgesi güvenli dışa aktarma biçimiyle eşleşmiyor."},
      {{"x", "txt", std::string(201, 'a'), "doc-1", false}, kFileNameTooLong},
      {{"x", "txt", std::string(199, 'a') + "\xF0\x9F\x98\x80", "doc-1", false}, kFileNameTooLong},
  };
  // Format names are matched exactly, so "TXT" is refused where "txt" works. The name limit counts
  // UTF-16 units: 199 letters and one emoji make 199 + 2 = 201, one too many.
  for (auto& c : cases) EXPECT_EQ(save(c.request).error(), c.refusal) << c.request.suggested_name.size();
  EXPECT_EQ(panels_shown(), 0u);

  std::string emoji;
  // 100 emoji are 400 bytes but exactly 200 UTF-16 units, so this name is just accepted. The panel
  // is cancelled because only getting that far matters.
  for (int i = 0; i < 100; ++i) emoji += "\xF0\x9F\x98\x80";
  hand_->cancel();
  EXPECT_TRUE(save({"x", "txt", emoji, "doc-1", false}));
  hand_->cancel();
  EXPECT_TRUE(save({"x", "txt", std::string(200, 'a'), "doc-1", false}));
  // Two limits apply in turn: a suggestion of up to 200 units is accepted, then the offered stem
  // is cut to 150 characters before the extension is added.
  EXPECT_EQ(hand_->shown()[1].default_name, std::string(150, 'a') + ".txt");
}

TEST_F(DocumentFiles, ANativeSaveNeverReplacesWhatIsNotANativeRecord) {
  write_file(file("foreign.penw"), "not a record");
  write_file(file("latin1.penw"), "\xE7");
  write_file(file("good.penw"), native_record("doc-1", "eski\n"));
  // The target is a valid record here, but its ".previous" is not. Saving would overwrite that
  // copy, so the copy has to pass the same check as the target.
  write_file(file("good.penw.previous"), "{\"format\":\"other\"}");
  write_file(file("bad-previous.penw"), native_record("doc-1", "eski\n"));
  write_file(file("bad-previous.penw.previous"), "\xE7");
  const struct {
    const char* name;
    std::string_view refusal;
  } cases[] = {
      {"foreign.penw", "Belge JSON kaydı okunamadı."},
      {"latin1.penw", kNotUtf8Text},
      {"good.penw", "Desteklenmeyen Penwise dosyası."},
      {"bad-previous.penw", kNotUtf8Text},
  };
  // No row succeeds, so doc-1 never becomes bound and every save still asks the panel, although
  // save_as is false.
  for (const auto& c : cases) {
    const auto before = read_file(file(c.name));
    // Both files are read before the save, since a refusal must leave the copy as untouched as the
    // target.
    const auto previous = read_file(file(std::string(c.name) + ".previous"));
    EXPECT_EQ(save_chosen(file(c.name), {native_record("doc-1"), "penwise", "Notlar", "doc-1", false}).error(),
              c.refusal)
        << c.name;
    EXPECT_EQ(read_file(file(c.name)), before) << c.name;
    EXPECT_EQ(read_file(file(std::string(c.name) + ".previous")), previous) << c.name;
  }
  // A plain-text save does not look inside what it replaces.
  write_file(file("any.txt"), "\xE7");
  write_file(file("any.txt.previous"), "\xE7\xE7");
  EXPECT_TRUE(save_chosen(file("any.txt"), {"yeni", "txt", "Notlar", "doc-1", false}));
  // The older copy is gone and the replaced bytes took its place: ".previous" keeps one version,
  // not a history.
  EXPECT_EQ(read_file(file("any.txt.previous")), "\xE7");
}

TEST_F(DocumentFiles, AChangeBetweenTheCopyAndTheWriteIsNotOverwritten) {
  write_file(file("notes.txt"), "okunan");
  fakes::FaultyFileSystem faulty;
  bool changed = false;
  faulty.before_each([&](const fakes::FaultyFileSystem::Event& event) {
    // Right after ".previous" got the bytes that were read, another program writes the target.
    if (!changed && event.call == fakes::FaultyFileSystem::Call::rename && event.other == file("notes.txt.previous")) {
      // Set before the write, so the hook acts once and does not react to later file calls.
      changed = true;
      write_file(file("notes.txt"), "başka program");
    }
  });
  EXPECT_EQ(save_chosen(file("notes.txt"), {"yeni", "txt", "Notlar", "doc-1", false}).error(),
            kChangedByAnotherProcess);
  EXPECT_TRUE(changed);
  EXPECT_EQ(read_file(file("notes.txt")), "başka program");
  // The copy step had already finished when the change was noticed. The bytes that were read
  // therefore remain in ".previous", while the target keeps what the other program wrote.
  EXPECT_EQ(read_file(file("notes.txt.previous")), "okunan");
}

TEST_F(DocumentFiles, SavePanelAnswers) {
  hand_->no_answer();
  EXPECT_EQ(save({"x", "txt", "Notlar", "doc-1", false}).error(), kNoPanelAnswer);
  EXPECT_EQ(save_chosen("https://example.com/x.txt", {"x", "txt", "Notlar", "doc-1", false}).error(), kSaveNotLocal);
  const auto written = save_chosen("file://" + file("x.txt"), {"x", "txt", "Notlar", "doc-1", false});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(string_of(written->at("path")), file("x.txt"));
  with_store([](WorkspaceStore& store) { EXPECT_FALSE(store.operation_active); });
}

TEST_F(DocumentFiles, ACloseRequestWhileTheSavePanelIsOpenWritesNothing) {
  hand_->hold();
  auto saving = runtime_.spawn_future(optionally(save_document(context(), {"x", "txt", "Notlar", "doc-1", false})));
  ASSERT_TRUE(eventually([&] { return hand_->holding(); }));
  request_close();
  // The answer is a usable local path, so nothing but the changed generation can be the reason for
  // the refusal.
  hand_->answer_held({false, file("notes.txt")});
  ASSERT_EQ(saving.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(saving.get()->error(), kFileOperationCanceled);
  EXPECT_FALSE(exists(file("notes.txt")));
}

TEST_F(DocumentFiles, ABrokenStoreAnswersThatItIsUnavailable) {
  try {
    // Throwing while the lock is held leaves the store marked as unusable, because its contents
    // may be half changed. The exception itself is of no interest and is swallowed; the lines
    // below look at how later calls answer.
    with_store([](WorkspaceStore&) { throw std::runtime_error("half done"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(bind("token", "doc-1").error(), kLocalStoreUnavailable);
  EXPECT_EQ(open().error(), kLocalStoreUnavailable);
  // No operation was ever begun and 0 is just a filler id. The broken store is reported before the
  // id could matter.
  EXPECT_EQ(read_operation_output(*backend_.store, 0, file("x")).error(), kLocalStoreUnavailable);
  EXPECT_EQ(save_pdf_file(*backend_.store, 0, file("x"), fixtures::minimal_pdf()).error(), kLocalStoreUnavailable);
}

TEST_F(DocumentFiles, AFileStepThatCannotFinishAnswersWithItsOwnSentence) {
  // The return type has to be spelled out, since a body that only throws would be deduced as void.
  // The text of the exception must not reach the reply, which carries a fixed sentence instead.
  auto step = []() -> Result<std::string> { throw std::runtime_error("the pool gave up"); };
  EXPECT_EQ(await(run_file_step(runtime_, step)).error(), kLocalFileJobFailed);
}

// ---- names and replies ----------------------------------------------------------------------------

TEST(DefaultFileName, SanitisedTrimmedAndNeverEmpty) {
  // The cut at 150 counts characters, not bytes or UTF-16 units: 149 letters and the emoji make
  // 150, so the emoji stays whole and only the "b" is dropped.
  const std::string cut = std::string(149, 'a') + "\xF0\x9F\x98\x80" + "b";
  struct Case {
    std::string suggested;
    std::string stem;
  } cases[] = {
      {"Notlar", "Notlar"},
      {"a/b:c", "a-b-c"},
      {"a\\b*c?d\"e<f>g|h", "a-b-c-d-e-f-g-h"},
      {"satır\tbir\nİki\x7F\xC2\x85son", "satır-bir-İki--son"},
      {"   ", std::string(kUntitledDocument)},
      {"...", std::string(kUntitledDocument)},
      {"", std::string(kUntitledDocument)},
      {"\xE3\x80\x80 Not \xC2\xA0", "Not"},
      {".gizli", ".gizli"},
      {"notlar. ", "notlar"},
      {"notlar .", "notlar "},
      {"CON", "CON"},
      {"nul.txt", "nul.txt"},
      {std::string(300, 'x'), std::string(150, 'x')},
      {cut, std::string(149, 'a') + "\xF0\x9F\x98\x80"},
      {" " + std::string(149, 'y') + "z", std::string(149, 'y')},
      {std::string(149, ' ') + "...z", std::string(kUntitledDocument)},
  };
  // The order is replace, cut, trim spaces, then trim trailing dots, each once. " " + 149 y + "z"
  // is cut to 150 first and then loses the space, leaving 149. "notlar ." keeps its inner space
  // because spaces are not trimmed again after the dot.
  for (const auto& c : cases) EXPECT_EQ(default_file_name(c.suggested), c.stem) << c.suggested;
  // The limit of 3 counts characters here too; these three letters take two bytes each, and the
  // slash falls outside the cut.
  EXPECT_EQ(sanitize_file_name("ğüş/", 3), "ğüş");
}

TEST(SavedFileReply, CanceledFirstAndThePathAsUtf8) {
  EXPECT_EQ(json::serialize(serialize_saved_file({true, std::nullopt})), R"({"canceled":true})");
  EXPECT_EQ(json::serialize(serialize_saved_file({false, "/tmp/ş.txt"})), R"({"canceled":false,"path":"/tmp/ş.txt"})");
  // JSON text must be valid UTF-8, but a path may hold any bytes. FF and the unfinished C3 each
  // become one U+FFFD, and the dot after them survives.
  EXPECT_EQ(serialize_saved_file({false, "/tmp/a\xFF\xC3.txt"}).at("path"), "/tmp/a\xEF\xBF\xBD\xEF\xBF\xBD.txt");
}

// ---- file steps of the export commands ------------------------------------------------------------

class ExportSteps : public DocumentFiles {
 protected:
  void SetUp() override {
    DocumentFiles::SetUp();
    // The file steps accept only the id of the running operation, so one is begun for each test
    // and kept in operation_ until TearDown.
    auto begun = await(begin_file_operation(runtime_, backend_));
    ASSERT_TRUE(begun);
    operation_.emplace(std::move(begun).value());
  }
  void TearDown() override { operation_.reset(); }

  SharedWorkspaceStore& store() { return *backend_.store; }
  // Valid only after SetUp has filled operation_. If its assertion fails, googletest does not run
  // the test body, so this is not reached with an empty optional.
  std::uint64_t id() const { return operation_->id(); }

  std::optional<FileOperation> operation_;
};

TEST_F(ExportSteps, PdfSaves) {
  const std::string pdf = fixtures::minimal_pdf();
  EXPECT_EQ(save_pdf_file(store(), id(), file("report.txt"), pdf).error(), kPdfExtension);
  // Refused before anything is written, so report.pdf is still free for the next line, which
  // completes the same name.
  EXPECT_EQ(save_pdf_file(store(), id(), file("report"), "not a pdf").error(), kInvalidPdf);
  EXPECT_EQ(save_pdf_file(store(), id(), file("report"), pdf).value(), file("report.pdf"));
  EXPECT_EQ(read_file(file("report.pdf")), pdf);
  // The name was completed and the user never chose report.pdf: it stays.
  EXPECT_EQ(save_pdf_file(store(), id(), file("report"), fixtures::minimal_pdf("%PDF-1.4\n")).error(), kFileAccessError);
  EXPECT_EQ(read_file(file("report.pdf")), pdf);

  const std::string newer = fixtures::minimal_pdf("%PDF-2.0\n");
  write_file(file("Report.PDF"), pdf);
  EXPECT_EQ(save_pdf_file(store(), id(), file("Report.PDF"), newer).value(), file("Report.PDF"));
  EXPECT_EQ(read_file(file("Report.PDF")), newer);
  EXPECT_EQ(read_file(file("Report.PDF.previous")), pdf);

  write_file(file("broken.pdf"), "eski ama PDF değil");
  // The new bytes were accepted above, so the refusal is about the old file: what a PDF save
  // replaces must be a PDF itself.
  EXPECT_EQ(save_pdf_file(store(), id(), file("broken.pdf"), pdf).error(), kInvalidPdf);
  EXPECT_EQ(read_file(file("broken.pdf")), "eski ama PDF değil");
  EXPECT_FALSE(exists(file("broken.pdf.previous")));
}

TEST_F(ExportSteps, DocxSaves) {
  const std::string docx = fixtures::minimal_docx();
  EXPECT_EQ(save_docx_file(store(), id(), file("letter.doc"), docx).error(), kDocxExtension);
  // The first four bytes are those of a ZIP archive, which shows that the signature alone is not
  // enough.
  EXPECT_EQ(save_docx_file(store(), id(), file("letter"), "PK\3\4 not an archive").error(), kInvalidDocx);
  EXPECT_EQ(save_docx_file(store(), id(), file("letter"), docx).value(), file("letter.docx"));
  EXPECT_EQ(save_docx_file(store(), id(), file("letter"), docx).error(), kFileAccessError);
  EXPECT_EQ(save_docx_file(store(), id(), file("letter.docx"), docx).value(), file("letter.docx"));
  EXPECT_EQ(read_file(file("letter.docx.previous")), docx);

  std::string huge = docx;
  // The padding makes the existing file larger than 8,000,000 bytes. The limit applies to the file
  // being replaced as well, and exceeding it must leave that file and its missing copy as they
  // were.
  huge.insert(0, std::string(8'000'000, '\0'));
  write_file(file("huge.docx"), huge);
  EXPECT_EQ(save_docx_file(store(), id(), file("huge.docx"), docx).error(), kSizeRefused);
  EXPECT_EQ(read_file(file("huge.docx"))->size(), huge.size());
  EXPECT_FALSE(exists(file("huge.docx.previous")));
}

TEST_F(ExportSteps, InstagramImages) {
  const std::string card = fixtures::jpeg();
  // The image is checked before the name: card.png with bad bytes is refused for its bytes, and
  // only with a real JPEG does the extension become the reason.
  EXPECT_EQ(save_instagram_image_file(store(), id(), file("card.png"), "not a jpeg").error(), kInvalidInstagramJpeg);
  EXPECT_EQ(save_instagram_image_file(store(), id(), file("card.png"), card).error(), kJpegExtension);
  // An accepted extension keeps the spelling the user gave it; only a name without one gets
  // ".jpg".
  EXPECT_EQ(save_instagram_image_file(store(), id(), file("Card.JPEG"), card).value(), file("Card.JPEG"));
  EXPECT_EQ(save_instagram_image_file(store(), id(), file("card.Jpg"), card).value(), file("card.Jpg"));
  EXPECT_EQ(save_instagram_image_file(store(), id(), file("card"), card).value(), file("card.jpg"));
  EXPECT_EQ(read_file(file("card.jpg")), card);
  // Saved again as card the image would land on card.jpg, which the user never chose.
  const std::string other = fixtures::jpeg(1080, 1350, 0xC2);
  EXPECT_EQ(save_instagram_image_file(store(), id(), file("card"), other).error(), kFileAccessError);
  EXPECT_EQ(read_file(file("card.jpg")), card);
  // Chosen by name, an existing image is replaced, without a copy.
  EXPECT_EQ(save_instagram_image_file(store(), id(), file("card.jpg"), other).value(), file("card.jpg"));
  EXPECT_EQ(read_file(file("card.jpg")), other);
  EXPECT_FALSE(exists(file("card.jpg.previous")));
  ::mkdir(file("folder.jpg").c_str(), 0700);
  // A folder with a matching name is no file to replace, so the save is refused.
  EXPECT_EQ(save_instagram_image_file(store(), id(), file("folder.jpg"), card).error(), kFileAccessError);
}

TEST_F(ExportSteps, ProducedOutputIsReadUpTo32MillionBytes) {
  // Output of a running operation has a limit four times that of opened files, again inclusive.
  // The bytes are no real PDF, so this read checks only the size.
  write_file(file("document.pdf"), std::string(32'000'000, '%'));
  EXPECT_EQ(read_operation_output(store(), id(), file("document.pdf"))->size(), 32'000'000u);
  write_file(file("document.pdf"), std::string(32'000'001, '%'));
  EXPECT_EQ(read_operation_output(store(), id(), file("document.pdf")).error(), kSizeRefused);
}

TEST_F(ExportSteps, AStaleOperationTouchesNothing) {
  write_file(file("document.pdf"), fixtures::minimal_pdf());
  request_close();
  {
    // Used purely as a recorder here. The input file is written before it exists and the block
    // ends before the directory is listed, so its trace holds only calls made by the four steps.
    fakes::FaultyFileSystem watched;
    EXPECT_EQ(read_operation_output(store(), id(), file("document.pdf")).error(), kFileOperationCanceled);
    EXPECT_EQ(save_pdf_file(store(), id(), file("out"), fixtures::minimal_pdf()).error(), kFileOperationCanceled);
    EXPECT_EQ(save_docx_file(store(), id(), file("out"), fixtures::minimal_docx()).error(), kFileOperationCanceled);
    EXPECT_EQ(save_instagram_image_file(store(), id(), file("out"), fixtures::jpeg()).error(), kFileOperationCanceled);
    // An empty trace is stronger than unchanged files: the stale id must be noticed before the
    // first file call, even for reading.
    EXPECT_TRUE(watched.trace().empty());
  }
  EXPECT_EQ(dir_.names(), (std::set<std::string>{"files", "profile"}));
}

}  // namespace
}  // namespace penwise
