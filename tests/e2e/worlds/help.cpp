/*
 * Scripts the fake help service and dictionary once, at construction, and hands their addresses to
 * a help backend. That backend shares the recording browser with the world, so the addresses it
 * opens can be read back afterwards.
 */
#include "worlds/help.h"

#include <chrono>
#include <optional>

namespace penwise::e2e {

namespace {

testing::ScriptedReply answer_reply(const std::string& answer, std::chrono::milliseconds delay) {
  testing::ScriptedReply reply =
      testing::ScriptedReply::text(200, testing::help_answer_body(answer, "morvane-help", false));
  reply.headers = {{"Content-Type", "application/json"}};
  reply.delay = delay;
  return reply;
}

}  // namespace

HelpWorld::HelpWorld() {
  service_.peer().handle([](const testing::RecordedRequest& request) -> std::optional<testing::ScriptedReply> {
    // The escaped bytes are the UTF-8 form of "ş". The raw body is searched, so the slow answer
    // depends on the letter being sent as UTF-8 and not as a JSON escape.
    if (request.body.find("yava\xC5\x9F") != std::string::npos) {
      return answer_reply("Geç kalan yanıt.", std::chrono::seconds(3));
    }
    return answer_reply("Plink satın almak için Profil ve ayarlar bölümünü aç.", std::chrono::milliseconds(0));
  });
  // The snippets mix a highlight span, character entities, a script element and plain text, so the
  // lookup meets each kind. The encyclopedia is given no entries here.
  dictionary_.add("kitap", {{"kitap", "<span class=\"searchmatch\">Kitap</span>: ciltli yapıt &amp; eser"},
                            {"Kitap kurdu", "&quot;Çok okuyan&quot; kimse<script>alert(1)</script>"},
                            {"Kitapçı dükkânı", "Kitap satılan yer"}});
}

HelpBackend HelpWorld::backend() const {
  return new_help_backend(HelpServices{.help_base = service_.origin(),
                                       .dictionary_base = dictionary_.origin(),
                                       .encyclopedia_base = encyclopedia_.origin(),
                                       .license_address = "https://creativecommons.org/licenses/by-sa/4.0/",
                                       .ca_file = authority_.ca_file(),
                                       .opener = browser_,
                                       .timings = {}});
}

}  // namespace penwise::e2e
