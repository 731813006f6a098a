#include "ai/api_errors.h"

#include <array>
#include <vector>

namespace penwise {

namespace {

struct GatewayError {
  int status;
  std::string_view type;
  std::string_view message;
  std::string_view sentence;
};

// The gateway's texts, leading symbols, variation selectors and final full stops included.
constexpr std::array<GatewayError, 9> kGatewayErrors = {{
    {400, "api_error",
     "⚠️ Bu istek denenen modellerle uyumsuz (tool/şema sözleşmesi). Farklı bir model seçin veya tekrar "
     "deneyin.",
     "AI isteği seçilen modelin desteklediği biçimle uyumsuz. Farklı bir model seçin."},
    {400, "api_error",
     "⚠️ Mesaj geçmişi bu modelin bağlam penceresini aşıyor. Yeni bir sohbet başlatın veya daha büyük bağlamlı model "
     "seçin.",
     "Seçilen metin modelin bağlam sınırını aşıyor. Daha kısa bir bölüm seçin veya farklı bir model kullanın."},
    {429, "api_error", "⏳ Provider rate limit'e ulaşıldı. Lütfen biraz bekleyin.",
     "Gateway’in AI sağlayıcısı istek sınırına ulaştı. Biraz sonra tekrar deneyin."},
    {502, "api_error", "🔑 AI sağlayıcıya bağlanırken yetkilendirme hatası. Lütfen yöneticiyle iletişime geçin.",
     "Gateway’in AI sağlayıcısına erişimi reddedildi. Sağlayıcı anahtarı veya erişim izni yönetici tarafından kontrol "
     "edilmeli."},
    {502, "api_error", "💳 Seçilen sağlayıcının kredisi tükendi. Farklı bir model deneyin — yönetici bilgilendirildi.",
     "Gateway’in seçtiği AI sağlayıcısının kredisi tükendi. Farklı bir model deneyebilirsin; sağlayıcı bakiyesi "
     "yönetici tarafından güncellenmeli."},
    {502, "source_validation_failed",
     "Modelin kaynak atıfları doğrulanamadığı için yanıt gösterilmedi. Bu yanıt için ücret alınmadı.",
     "Gateway kaynak atıflarını doğrulayamadığı için öneriyi göstermedi. Gateway bu yanıt için ücret alınmadığını "
     "bildirdi."},
    {502, "source_validation_failed",
     "Modelin kaynak atıfları doğrulanamadığı için yanıt gösterilmedi. Ön kesintinin iadesi doğrulanamadı; lütfen "
     "destekle iletişime geçin.",
     "Gateway kaynak atıflarını doğrulayamadığı için öneriyi göstermedi. Ön kesintinin iadesi doğrulanamadı; destekle "
     "iletişime geçin."},
    {503, "api_error", "🔄 Model şu an yoğun, lütfen birkaç saniye sonra tekrar deneyin veya farklı bir model seçin.",
     "AI modeli şu anda yoğun. Daha sonra tekrar deneyin veya farklı bir model seçin."},
    {504, "api_error", "⏱ Sağlayıcı zamanında yanıt vermedi. Lütfen tekrar deneyin veya farklı bir model seçin.",
     "Gateway’in AI sağlayıcısı zamanında yanıt vermedi. Daha sonra tekrar deneyin veya farklı bir model seçin."},
}};

}  // namespace

std::string describe_http_status(int status, std::string_view provider) {
  switch (status) {
    case 401:
      return "API anahtarı kabul edilmedi. Profil ayarlarını kontrol edin.";
    case 402:
      return provider == "gateway" ? "Gateway hesabının bakiyesi yetersiz." : "Sağlayıcı bakiyesi yetersiz.";
    case 403:
      return "Bu anahtarın işlem için erişim izni yok.";
    case 429:
      return "Sağlayıcı istek veya kullanım sınırına ulaşıldı. Biraz sonra tekrar deneyin.";
    case 502:
      return "AI sağlayıcısı isteği tamamlayamadı (HTTP 502).";
    case 503:
      return "AI sağlayıcısı şu anda kullanılamıyor (HTTP 503).";
    case 504:
      return "AI sağlayıcısı zamanında yanıt vermedi (HTTP 504).";
    default:
      return "API isteği tamamlanamadı (HTTP " + std::to_string(status) + ").";
  }
}

std::optional<std::string_view> map_gateway_error(int status, const boost::json::object& body) {
  const boost::json::value* error = body.if_contains("error");
  if (error == nullptr || !error->is_object()) return std::nullopt;
  const boost::json::value* type = error->get_object().if_contains("type");
  const boost::json::value* message = error->get_object().if_contains("message");
  if (type == nullptr || !type->is_string() || message == nullptr || !message->is_string()) return std::nullopt;
  for (const GatewayError& row : kGatewayErrors) {
    if (row.status == status && row.type == type->get_string() && row.message == message->get_string()) {
      return row.sentence;
    }
  }
  return std::nullopt;
}

Result<void> guard_key_echo(const boost::json::value& value, const ResolvedConnection& connection, bool exempt) {
  const std::string_view secret = connection.secret;
  if (exempt && secret == "ollama") return {};
  std::vector<const boost::json::value*> pending{&value};
  while (!pending.empty()) {
    const boost::json::value* next = pending.back();
    pending.pop_back();
    if (const auto* text = next->if_string()) {
      if (std::string_view(*text).find(secret) != std::string_view::npos) return fail(kKeyEchoRefused);
    } else if (const auto* array = next->if_array()) {
      for (auto it = array->rbegin(); it != array->rend(); ++it) pending.push_back(&*it);
    } else if (const auto* object = next->if_object()) {
      for (auto it = object->crbegin(); it != object->crend(); ++it) pending.push_back(&it->value());
    }
  }
  return {};
}

}  // namespace penwise
