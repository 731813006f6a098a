// `save_instagram_image` on real files in a scratch directory, with the user's hand in the save
// panel scripted: its argument reader, its checks, the name it proposes and the plain atomic write.

#include "export/instagram_image.h"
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

namespace penwise {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using fakes::read_file;
using Reply = Result<json::value>;
using testing::exists;

// Waits for the command's reply, so the panel's answer has to be scripted before the call.
class SaveInstagramImage : public testing::DocumentCommandFixture {
 protected:
  Reply save(InstagramImageSaveRequest request) { return await(save_instagram_image(context(), std::move(request))); }
};

// Runs the argument reader alone on a call made by hand. The responder ignores its answer, since a
// refusal is returned here as the reader's own error.
Result<InstagramImageSaveRequest> read_arguments(json::object args) {
  shell::Invocation call{"save_instagram_image", std::move(args), "main", "penwise://app/",
                         shell::Responder([](auto) {})};
  auto read = instagram_image_save_arguments(call);
  if (!read) return read.failure();
  return std::get<0>(std::move(read).value());
}

TEST(SaveInstagramImageArguments, BytesArriveAsStrictBase64) {
  const std::string image = fixtures::jpeg();
  auto read = read_arguments({{"bytes", platform::base64_standard(image)}, {"suggestedName", "Kart"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->bytes, image);
  EXPECT_EQ(read->suggested_name, "Kart");

  // Raw numbers, a text of three characters that lacks its padding, a text with a space in the
  // middle, and null. Lenient decoders accept some of these, so they pin down the strict form.
  const json::value refused[] = {json::array{255, 216}, "/9j", "/9j /w==", nullptr};
  for (const auto& bytes : refused) {
    EXPECT_EQ(read_arguments({{"bytes", bytes}, {"suggestedName", "K"}}).error(), shell::argument_error("bytes"))
        << json::serialize(bytes);
  }
  // With well-formed bytes, the error has to name the missing argument.
  EXPECT_EQ(read_arguments({{"bytes", "/9j/2Q=="}}).error(), shell::argument_error("suggestedName"));
}

TEST(InstagramImageFileName, TheStemIsTrimmedUndottedSanitisedAndShort) {
  // Spaces and dots at the start go, as do spaces at the end. A name with nothing left falls back
  // to the untitled one, and a colon becomes a hyphen. The stem is then cut to 55 characters
  // before the fixed ending is added, so 60 letters lose five.
  const std::pair<std::string, std::string> cases[] = {
      {"  ..Gezi notları  ", "Gezi notları - Instagram.jpg"},
      {"", "İsimsiz belge - Instagram.jpg"},
      {"...", "İsimsiz belge - Instagram.jpg"},
      {"Rapor: taslak", "Rapor- taslak - Instagram.jpg"},
      {std::string(60, 'a'), std::string(55, 'a') + " - Instagram.jpg"},
      {[] {
         std::string s;
         for (int i = 0; i < 60; ++i) s += "ğ";
         return s;
       }(),
       [] {
         // The expected stem is 55 letters of two bytes, 110 bytes in all. A cut at 55 bytes would
         // give a shorter name and split a letter in half.
         std::string s;
         for (int i = 0; i < 55; ++i) s += "ğ";
         return s + " - Instagram.jpg";
       }()},
  };
  for (const auto& [name, proposed] : cases) EXPECT_EQ(instagram_image_file_name(name), proposed) << name;
}

TEST_F(SaveInstagramImage, RequestsAreCheckedBeforeAnyPanel) {
  std::string two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred += "ş";
  // One thing is wrong in each row: a name of 201 characters with a good image, then a good name
  // with width and height swapped, then a good name with bytes that are no image.
  const std::pair<InstagramImageSaveRequest, std::string_view> cases[] = {
      {{fixtures::jpeg(), two_hundred + "x"}, kInvalidInstagramImageName},
      {{fixtures::jpeg(1350, 1080), "Kart"}, kInvalidInstagramJpeg},
      {{"not a jpeg", "Kart"}, kInvalidInstagramJpeg},
  };
  for (const auto& [request, error] : cases) EXPECT_EQ(save(request).error(), error) << request.suggested_name;
  // No panel was opened for any of them, so the user is never asked for a place to save something
  // that would be refused.
  EXPECT_TRUE(hand_->shown().empty());

  hand_->cancel();
  // Exactly 200 characters pass, although they take 400 bytes.
  EXPECT_EQ(json::serialize(save({fixtures::jpeg(), two_hundred}).value()), R"({"canceled":true})");
}

TEST_F(SaveInstagramImage, ThePanelProposesAJpegAndTheWriteKeepsNoPreviousCopy) {
  const std::string first = fixtures::jpeg();
  // Chosen without an extension, so the reply and the file on disk carry the added ".jpg".
  hand_->choose(file("Kart"));
  auto saved = save({first, " ..Gezi "});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(json::serialize(*saved), json::serialize(json::object{{"canceled", false}, {"path", file("Kart.jpg")}}));
  const auto shown = hand_->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].save);
  EXPECT_EQ(shown[0].window, "main");
  EXPECT_EQ(shown[0].title, "Instagram görselini kaydet");
  EXPECT_EQ(shown[0].filter.name, "JPEG görseli");
  EXPECT_EQ(shown[0].filter.extensions, (std::vector<std::string>{"jpg", "jpeg"}));
  EXPECT_EQ(shown[0].default_name, "Gezi - Instagram.jpg");
  EXPECT_EQ(read_file(file("Kart.jpg")), first);

  // The other frame marker gives different bytes that are still an accepted image. The inequality
  // checked next matters, because with equal bytes the replacement below would prove nothing.
  const std::string second = fixtures::jpeg(1080, 1350, 0xC2);
  ASSERT_NE(second, first);
  hand_->choose(file("Kart.jpg"));
  ASSERT_TRUE(save({second, "Kart"}));
  EXPECT_EQ(read_file(file("Kart.jpg")), second);
  // Unlike the DOCX export, replacing an image leaves no copy of the old one.
  EXPECT_FALSE(exists(file("Kart.jpg.previous")));

  // The extension is compared without regard to case, and the name is kept as chosen: no second
  // extension is added.
  hand_->choose(file("Kart.JPEG"));
  ASSERT_TRUE(save({second, "Kart"}));
  EXPECT_EQ(read_file(file("Kart.JPEG")), second);

  hand_->choose(file("Kart.png"));
  EXPECT_EQ(save({second, "Kart"}).error(), kJpegExtension);
  // The refusal comes before the write, so not even an empty file is left behind.
  EXPECT_FALSE(exists(file("Kart.png")));
  hand_->no_answer();
  EXPECT_EQ(save({second, "Kart"}).error(), kNoPanelAnswer);
  // A web address can come back from the panel as a choice; it is refused because it is not a
  // local path.
  hand_->choose("https://example.com/Kart.jpg");
  EXPECT_EQ(save({second, "Kart"}).error(), kSaveNotLocal);
}

}  // namespace
}  // namespace penwise
