// The document a new workspace starts with.
export const WELCOME_TITLE = "İlk sayfa";
export const WELCOME_TEXT =
  "Bir düşünceyi yazıya dökmek, ona biraz daha yakından bakmanın bir yolu.\n\n" +
  "Burada yeni bir metne başlayabilir, bir dosya açabilir ya da bu sayfayı kendi sözcüklerinle değiştirebilirsin.\n";
