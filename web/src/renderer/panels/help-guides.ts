// The four offline guides of the help panel and the reference panel, written for this desktop:
// the undo shortcut is the one the editor answers to on Linux.

export interface HelpGuide {
  readonly question: string;
  readonly answer: string;
}

export const HELP_GUIDES: readonly HelpGuide[] = Object.freeze(
  [
    {
      question: "Metin dili ve sözcük çevirisi nasıl seçilir?",
      answer:
        "Üst araç çubuğundaki Metin dili belgeyle saklanır. AI yazım, anlatım ve destek işlemlerinde bu dili kullanır; Otomatik seçeneğinde model kaynak metnin dilini korur. Arayüz şu an Türkçedir. Bir sözcük veya kısa kavram seçip ataç menüsünü aç; Yabancı dilde karşılık bölümünden kaynak ve hedef dili seçip Çevir’e bas. Metin → Ortam ve Ortam → Metin kısayolları belge diliyle Türkçe arasında yön seçer. Kaynak ve hedefi seçimlik dillerden de değiştirebilirsin. Çeviri AI alanındaki seçili bağlantı, Penmod ve modelle yapılır ve hesabının kullanım ücreti geçerlidir. Sonuç metne kendiliğinden eklenmez; kullanılan modelle birlikte menüde görünür.",
    },
    {
      question: "Penmod nasıl seçilir?",
      answer:
        "AI → Bağlantı alanında kişisel Morvane bağlantını seç. Model listesi yüklenince Penmod kutusu görünür. Router uygun modeli otomatik seçer; Connector ile modeli sen belirlersin. Diğer sağlayıcılarda ve yerel Ollama’da doğrudan model seçimi kullanılır.",
    },
    {
      question: "Yerel model nasıl bağlanır?",
      answer:
        "Profil ve ayarlar → Bağlantı ekle → Diğer (OpenAI uyumlu). Ollama bu bilgisayarda çalışıyorsa adres http://127.0.0.1:11434/v1, yer tutucu anahtar ollama. Bağlantıyı kaydet ve AI alanından seç. Model önce Ollama’ya yüklenmiş olmalı. Uzun metinlerde metnin daha kısa bir bölümünü seçebilirsin.",
    },
    {
      question: "AI katkıları nasıl izlenir?",
      answer: "Yazımı düzelt seçili sözcükleri veya belgenin gövdesini yerinde düzeltir; diğer AI işlemleri imlece ekler. Yeni model katkıları varsayılan olarak canlı renklerle gösterilir; kelimeyi düzeltince o bölüm siyaha döner. Eklenen katkıların üzerine gelerek Yenile / Geri al seçeneklerini açabilirsin. Yerinde yazım düzeltmesi araç çubuğundaki Geri al veya Ctrl+Z ile tek işlem olarak geri alınır. Sol üstteki çizgilerden model renklerini, dipnotları ve çıktı görünümünü seçebilirsin. Kaynakça, katkının üzerine gelince açılan menüde model ve işlem bilgilerini gösterir. Metnin altındaki kısa lejantta ayrıca Penwise ortamı belirtilir. Alias kaydedilmemiş eski katkılarda gerçek model kimliği gösterilir. Yalnız sözcük karşılığına bakmak çevirmen kaydı oluşturmaz; metne uygulanan çeviri kaydedilir ve önceki katkı modeli korunur. Düzenlenebilir katkı izini korumak için .penw olarak kaydet. Eski .penwise belgelerini de açabilirsin.",
    },
  ].map((guide) => Object.freeze(guide)),
);
