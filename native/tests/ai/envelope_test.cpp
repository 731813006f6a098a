// The reply envelope and its message rule, the request size check, and the mapping of failed
// replies and echoed secrets to the assistant's sentences.

#include "ai/ai.h"
#include "ai/api_errors.h"
#include "ai/envelope.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

namespace penwise {
namespace {

// The string constructor that takes a count repeats one char, which cannot hold a multi-byte
// letter such as ğ; this repeats whole UTF-8 sequences.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(Envelope, MessagesOutsideTheRuleAreReplaced) {
  // 600 characters under one way of counting only: 200 each of ğ, € and 😀 make 600 code points,
  // but 800 UTF-16 units and 1,800 bytes. Keeping this message while replacing the one with an
  // extra "a" pins the limit to code points.
  const std::string kept_600 = repeat("ğ", 200) + repeat("€", 200) + repeat("😀", 200);
  // A message is kept whole or replaced whole, never trimmed or escaped. Besides length, control
  // characters decide: line feed, tab, DEL and the C1 range, tried at U+0085 and U+009F. A byte
  // that is not valid UTF-8 also rules the message out, since the envelope is JSON text.
  const struct {
    std::string message;
    bool kept;
  } cases[] = {
      {"API isteği tamamlanamadı (HTTP 418).", true},
      {kept_600, true},
      {kept_600 + "a", false},
      {"", false},
      {"satır\nsonu", false},
      {"sekme\tkarakteri", false},
      {"NEL\u0085", false},
      {"C1 sonu \u009f", false},
      {"DEL \x7f", false},
      {"geçersiz \xff bayt", false},
  };
  for (const auto& row : cases) {
    const boost::json::value envelope = envelope_result(Result<boost::json::value>(Failure{row.message}));
    EXPECT_EQ(envelope.at("ok"), false);
    // The error object may hold the message and nothing else, so a detail added beside it would
    // fail here even when the sentence is right.
    EXPECT_EQ(envelope.at("error").as_object().size(), 1u);
    EXPECT_EQ(std::string_view(envelope.at("error").at("message").as_string()), row.kept ? row.message : kAiUnavailable)
        << row.message.size();
  }
}

TEST(Envelope, ValuesAndNothing) {
  EXPECT_EQ(envelope_result(Result<boost::json::value>(boost::json::parse(R"({"a":[1]})"))),
            boost::json::parse(R"({"ok":true,"value":{"a":[1]}})"));
  // A void result has no value to report, yet the member must be present as null, so a reader can
  // rely on "value" existing whenever ok is true.
  const boost::json::value nothing = envelope_result(Result<void>());
  ASSERT_TRUE(nothing.as_object().contains("value"));
  EXPECT_EQ(nothing, boost::json::parse(R"({"ok":true,"value":null})"));
  // A failed void result takes the same shape as a failed value: there is an error and no value
  // member.
  EXPECT_EQ(envelope_result(Result<void>(Failure{"Pencere kapanıyor. İşlem başlatılmadı."})),
            boost::json::parse(R"({"ok":false,"error":{"message":"Pencere kapanıyor. İşlem başlatılmadı."}})"));
}

TEST(Envelope, RequestSizeCountsCompactJson) {
  // {"text":"…"} is 11 bytes around the text; the control character is written as six.
  const auto request = [](std::size_t bytes) {
    return boost::json::value{{"text", std::string(bytes - 17, 'a') + "\x01"}};
  };
  // Checks the helper before it is trusted: the letters, the six-byte escape and the 11 bytes of
  // wrapping must add up to exactly the limit, or the pass here and the refusal one byte later
  // would prove nothing.
  ASSERT_EQ(boost::json::serialize(request(kGenerateRequestLimit)).size(), kGenerateRequestLimit);
  EXPECT_TRUE(check_request_size(request(kGenerateRequestLimit), kGenerateRequestLimit));
  const auto over = check_request_size(request(kGenerateRequestLimit + 1), kGenerateRequestLimit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kRequestTooLarge);
  // The text parsed here is 19 bytes long with its spaces, but {"a":[1,2]} is 11 once serialized.
  // It passes at 11 and fails at 10, so the size is that of the compact form and not of the text
  // as received.
  EXPECT_TRUE(check_request_size(boost::json::parse(R"({ "a" : [ 1 , 2 ] })"), 11));
  EXPECT_FALSE(check_request_size(boost::json::parse(R"({ "a" : [ 1 , 2 ] })"), 10));
}

TEST(ApiErrors, StatusSentences) {
  // Only 402 is worded by provider in these rows, naming the gateway account or the provider's
  // balance. Codes without a sentence of their own, such as 418 and 301, fall back to the general
  // one with the number filled in.
  const struct {
    int status;
    std::string_view provider;
    std::string_view sentence;
  } cases[] = {
      {401, "openai", "API anahtarı kabul edilmedi. Profil ayarlarını kontrol edin."},
      {402, "custom", "Sağlayıcı bakiyesi yetersiz."},
      {402, "gateway", "Gateway hesabının bakiyesi yetersiz."},
      {403, "anthropic", "Bu anahtarın işlem için erişim izni yok."},
      {429, "openai", "Sağlayıcı istek veya kullanım sınırına ulaşıldı. Biraz sonra tekrar deneyin."},
      {502, "xai", "AI sağlayıcısı isteği tamamlayamadı (HTTP 502)."},
      {503, "gateway", "AI sağlayıcısı şu anda kullanılamıyor (HTTP 503)."},
      {504, "openrouter", "AI sağlayıcısı zamanında yanıt vermedi (HTTP 504)."},
      {418, "openai", "API isteği tamamlanamadı (HTTP 418)."},
      {301, "gateway", "API isteği tamamlanamadı (HTTP 301)."},
  };
  for (const auto& row : cases) EXPECT_EQ(describe_http_status(row.status, row.provider), row.sentence) << row.status;
}

// Gives the nesting that map_gateway_error expects, type and message inside error. The refused
// bodies further down break this shape on purpose.
boost::json::object gateway_error(std::string_view type, std::string_view message) {
  return boost::json::object{{"error", boost::json::object{{"type", type}, {"message", message}}}};
}

// The gateway's texts with their symbols spelled out: U+FE0F is the emoji variation selector.
TEST(ApiErrors, GatewayTextsMatchByteForByte) {
  // Status, type and full message are matched together; the type alone does not decide, as the two
  // source_validation_failed rows share status and type yet lead to different sentences about the
  // charge. Keep the row order, because rows 0, 5 and 7 are picked by index below.
  const struct {
    int status;
    std::string_view type;
    std::string_view message;
    std::string_view sentence;
  } known[] = {
      {400, "api_error",
       "\u26A0\uFE0F Bu istek denenen modellerle uyumsuz (tool/şema sözleşmesi). Farklı bir model seçin veya tekrar "
       "deneyin.",
       "AI isteği seçilen modelin desteklediği biçimle uyumsuz. Farklı bir model seçin."},
      {400, "api_error",
       "\u26A0\uFE0F Mesaj geçmişi bu modelin bağlam penceresini aşıyor. Yeni bir sohbet başlatın veya daha büyük "
       "bağlamlı "
       "model seçin.",
       "Seçilen metin modelin bağlam sınırını aşıyor. Daha kısa bir bölüm seçin veya farklı bir model kullanın."},
      {429, "api_error", "\u23F3 Provider rate limit'e ulaşıldı. Lütfen biraz bekleyin.",
       "Gateway\u2019in AI sağlayıcısı istek sınırına ulaştı. Biraz sonra tekrar deneyin."},
      {502, "api_error",
       "\U0001F511 AI sağlayıcıya bağlanırken yetkilendirme hatası. Lütfen yöneticiyle iletişime geçin.",
       "Gateway\u2019in AI sağlayıcısına erişimi reddedildi. Sağlayıcı anahtarı veya erişim izni yönetici tarafından "
       "kontrol edilmeli."},
      {502, "api_error",
       "\U0001F4B3 Seçilen sağlayıcının kredisi tükendi. Farklı bir model deneyin \u2014 yönetici bilgilendirildi.",
       "Gateway\u2019in seçtiği AI sağlayıcısının kredisi tükendi. Farklı bir model deneyebilirsin; sağlayıcı bakiyesi "
       "yönetici tarafından güncellenmeli."},
      {502, "source_validation_failed",
       "Modelin kaynak atıfları doğrulanamadığı için yanıt gösterilmedi. Bu yanıt için ücret alınmadı.",
       "Gateway kaynak atıflarını doğrulayamadığı için öneriyi göstermedi. Gateway bu yanıt için ücret alınmadığını "
       "bildirdi."},
      {502, "source_validation_failed",
       "Modelin kaynak atıfları doğrulanamadığı için yanıt gösterilmedi. Ön kesintinin iadesi doğrulanamadı; lütfen "
       "destekle iletişime geçin.",
       "Gateway kaynak atıflarını doğrulayamadığı için öneriyi göstermedi. Ön kesintinin iadesi doğrulanamadı; "
       "destekle "
       "iletişime geçin."},
      {503, "api_error",
       "\U0001F504 Model şu an yoğun, lütfen birkaç saniye sonra tekrar deneyin veya farklı bir model seçin.",
       "AI modeli şu anda yoğun. Daha sonra tekrar deneyin veya farklı bir model seçin."},
      {504, "api_error", "\u23F1 Sağlayıcı zamanında yanıt vermedi. Lütfen tekrar deneyin veya farklı bir model seçin.",
       "Gateway\u2019in AI sağlayıcısı zamanında yanıt vermedi. Daha sonra tekrar deneyin veya farklı bir model "
       "seçin."},
  };
  for (const auto& row : known) {
    EXPECT_EQ(map_gateway_error(row.status, gateway_error(row.type, row.message)), row.sentence) << row.message;
  }

  const std::string busy(known[7].message);
  // Cuts after the first space, which removes the symbol and the space behind it and leaves the
  // wording intact.
  const std::string busy_without_symbol = busy.substr(busy.find(' ') + 1);
  const std::string warning(known[0].message);
  // Rebuilds the warning with U+26A0 alone. The first space comes after the variation selector, so
  // taking the text from there drops the selector, a difference that can be invisible on screen.
  const std::string without_selector = "\u26A0" + warning.substr(warning.find(' '));
  const std::string not_charged(known[5].message);
  // Each body misses a known text by one detail: no symbol, no selector, the final full stop cut
  // off, the wrong type or status, a numeric type, or the message at the wrong depth. All must
  // give nullopt rather than a near match, and a malformed shape must not throw.
  const struct {
    int status;
    boost::json::object body;
  } unknown[] = {
      {503, gateway_error("api_error", busy_without_symbol)},
      {400, gateway_error("api_error", without_selector)},
      {400, gateway_error("api_error", warning.substr(0, warning.size() - 1))},
      {502, gateway_error("api_error", not_charged)},
      {500, gateway_error("api_error", busy)},
      {503, boost::json::object{{"error", boost::json::object{{"type", 1}, {"message", busy}}}}},
      {503, boost::json::object{{"error", busy}}},
      {503, boost::json::object{{"message", busy}}},
  };
  for (const auto& row : unknown) EXPECT_EQ(map_gateway_error(row.status, row.body), std::nullopt) << row.body;
}

ResolvedConnection with_secret(std::string secret) {
  return ResolvedConnection{"c1", "Bağlantı", "custom", "https://api.example.com/v1", std::move(secret)};
}

// The guard searches string values at every depth and compares case exactly. Member names are not
// searched: names_only has the secret as a name and passes, whereas reply is refused for the
// string four containers down. The exemption lets the secret "ollama" through, a word the reply
// holds as ordinary data, but does not excuse "sk-secret-1".
TEST(ApiErrors, KeyEchoGuard) {
  const boost::json::value reply =
      boost::json::parse(R"({"sk-secret-1":{"list":[1,true,null,{"deep":["plain","has sk-secret-1 inside"]}]}})");
  const boost::json::value names_only = boost::json::parse(R"({"sk-secret-1":["plain"],"n":42})");
  const boost::json::value upper = boost::json::parse(R"({"text":"SK-SECRET-1"})");
  const boost::json::value ollama =
      boost::json::parse(R"({"models":[{"id":"ollama/llama3"}],"localRuntime":{"kind":"ollama"}})");
  const boost::json::value numbers = boost::json::parse(R"([1,2,{"a":false}])");
  const struct {
    // A reference avoids copying the shared replies into each row. The row that passes a temporary
    // is sound only because brace initialisation of an aggregate extends its life to that of the
    // array; giving this struct a constructor would leave the reference dangling.
    const boost::json::value& value;
    std::string secret;
    bool exempt;
    bool refused;
  } cases[] = {
      {reply, "sk-secret-1", false, true},
      {boost::json::value("sk-secret-1"), "sk-secret-1", false, true},
      {names_only, "sk-secret-1", false, false},
      {upper, "sk-secret-1", false, false},
      {ollama, "ollama", true, false},
      {ollama, "ollama", false, true},
      {reply, "sk-secret-1", true, true},
      {names_only, "", false, true},
      {numbers, "", false, false},
  };
  for (const auto& row : cases) {
    const auto guarded = guard_key_echo(row.value, with_secret(row.secret), row.exempt);
    EXPECT_EQ(!guarded, row.refused) << row.value << " " << row.secret;
    // The error exists only on a refusal. A plain if, not an assertion, lets the loop go on to the
    // remaining rows.
    if (!guarded) {
      EXPECT_EQ(guarded.error(), kKeyEchoRefused);
    }
  }
}

// The walk keeps its own stack: a reply nested far deeper than a small thread stack could recurse
// through is walked on one.
TEST(ApiErrors, KeyEchoGuardNeedsNoDeepStack) {
  boost::json::value nested = "the key sk-deep at the bottom";
  for (int level = 0; level < 5'000; ++level) {
    // Wraps the value from the inside out. The number in front gives each level a sibling that the
    // walk has to pass, and the moves keep the loop cheap: a copy would duplicate the entire nest
    // at every level.
    boost::json::array outer;
    outer.push_back(1);
    outer.push_back(std::move(nested));
    nested = std::move(outer);
  }
  // A pthread start routine takes and returns a single pointer, so the input and the answer travel
  // together in one struct owned by the test.
  struct Job {
    const boost::json::value* value;
    bool refused = false;
  } job{&nested};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 64 KiB over 5,000 levels leaves about 13 bytes a level, far less than a call frame needs, so a
  // recursive walk would overflow. std::thread offers no way to set this size, hence the direct
  // use of pthreads.
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* data) -> void* {
                  auto* work = static_cast<Job*>(data);
                  // Only the walk runs on the small stack; the nested value is built and destroyed
                  // on the test's own thread.
                  work->refused = !guard_key_echo(*work->value, with_secret("sk-deep"), false);
                  return nullptr;
                },
                &job),
            0);
  // The join must come before refused is read: it orders the thread's write before the read below,
  // and it keeps job and nested alive while the thread uses them.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  // The secret sits in the innermost string alone, so a refusal also shows that the walk reached
  // the bottom instead of giving up at some depth.
  EXPECT_TRUE(job.refused);
}

}  // namespace
}  // namespace penwise
