// What a support request carries besides the user's text: the sentences around the caret, and the
// search terms and languages with which the news feed looks for sources of the same subject.

export interface SupportSearch {
  terms: string[];
  languages: string[];
}

const SEARCHED_CHARACTERS = 12_000;
const MAX_TERMS = 8;
const MAX_CONCEPT_TERMS = 4;
const MAX_WORD = 40;

const STOP_WORDS = (
  "about after again also another been before being both but can could does each from have here into just more most only " +
  "other over said should some than that their them then there these they this those through very were what when where which " +
  "while will with would your ancak artık açısından başka bazı böyle bunu daha değil diye dolayı göre gibi için ilgili kadar " +
  "karşı olan olarak olabilir oldu olsun önce sonra nasıl neden neler veya üzere üzerine zaman dans avec pour cette depuis les " +
  "sur que une des der die das und für nicht auch eine den mit von para como desde sobre também uma degli sono alla dell en " +
  "het voor deze ook"
).split(" ");

// English name first, then its forms.
const CONCEPTS: readonly (readonly string[])[] = [
  ["artificial intelligence", "yapay zekâ", "yapay zeka", "künstliche intelligenz", "intelligence artificielle", "inteligencia artificial", "ذكاء اصطناعي", "искусственный интеллект", "人工知能", "人工智能"],
  ["climate", "iklim", "klima", "climat", "clima", "klimaat", "مناخ", "климат", "気候", "气候"],
  ["transport", "ulaşım", "taşımacılık", "verkehr", "transporte", "trasporti", "vervoer", "النقل", "транспорт", "交通"],
  ["inflation", "enflasyon", "inflación", "inflação", "inflazione", "التضخم", "инфляция", "通貨膨張", "通胀"],
  ["energy", "enerji", "energie", "énergie", "energía", "energia", "طاقة", "энергия", "能源"],
  ["health", "sağlık", "gesundheit", "santé", "salud", "saúde", "salute", "صحة", "здоровье", "健康"],
  ["election", "seçim", "wahl", "élection", "elecciones", "eleição", "انتخابات", "выборы", "選挙", "选举"],
  ["economy", "ekonomi", "wirtschaft", "économie", "economía", "economia", "اقتصاد", "экономика", "経済", "经济"],
  ["technology", "teknoloji", "technologie", "tecnología", "tecnologia", "تكنولوجيا", "технологии", "技術", "科技"],
  ["security", "güvenlik", "sicherheit", "sécurité", "seguridad", "segurança", "الأمن", "безопасность", "安全"],
  ["software", "yazılım", "logiciel", "برمجيات", "программное обеспечение", "ソフトウェア", "软件"],
  ["science", "bilim", "wissenschaft", "ciencia", "ciência", "scienza", "wetenschap", "علوم", "наука", "科学"],
  ["sports", "spor", "sport", "deporte", "esporte", "رياضة", "спорт", "スポーツ", "体育"],
  ["earthquake", "deprem", "erdbeben", "séisme", "terremoto", "aardbeving", "زلزال", "землетрясение", "地震"],
  ["education", "eğitim", "bildung", "éducation", "educación", "educação", "istruzione", "التعليم", "образование", "教育"],
  ["trade", "ticaret", "handel", "commerce", "comercio", "comércio", "commercio", "تجارة", "торговля", "貿易", "贸易"],
  ["environment", "çevre", "umwelt", "environnement", "medio ambiente", "ambiente", "بيئة", "окружающая среда", "環境", "环境"],
];

const TURKISH_SUFFIXES = ["lar", "ler", "nin", "nın", "leri", "ları", "de", "da", "den", "dan", "ye", "ya", "yi", "yı"].map((suffix) => fold(suffix));

const SIGNALS: readonly [string, RegExp][] = [
  ["tr", signal("ve|için|ile|bir|olan|göre|bunun|çünkü", "çğıöşüİ")],
  ["en", signal("the|and|is|are|that|with|of|from")],
  ["de", signal("der|die|das|und|über|nicht|sich|ist", "ß")],
  ["fr", signal("les|des|dans|avec|cette|aux|une|sont|pour", "œêè")],
  ["es", signal("los|las|del|desde|que|también|pero|esta|sobre", "ñ¿¡")],
  ["it", signal("che|della|delle|gli|degli|sono|alla|questa")],
  ["pt", signal("uma|dos|das|são|também|pela|pelo|não", "ãõ")],
  ["nl", signal("het|een|voor|deze|wordt|door|ook|zijn")],
];

const SCRIPTS: readonly [string, RegExp][] = [
  ["ar", /\p{Script=Arabic}/u],
  ["ja", /[\p{Script=Hiragana}\p{Script=Katakana}]/u],
  ["ko", /\p{Script=Hangul}/u],
  ["zh", /\p{Script=Han}/u],
  ["ru", /\p{Script=Cyrillic}/u],
];

const EAST_ASIAN_FORM = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u;
const LETTER = /\p{L}/u;
const LETTER_OR_NUMBER = /[\p{L}\p{N}]/u;
const NOT_LETTER_OR_NUMBER = /[^\p{L}\p{N}]/gu;
const UPPER_START = /^\p{Lu}/u;

function signal(words: string, characters?: string): RegExp {
  const whole = `(?<![\\p{L}\\p{N}])(?:${words})(?![\\p{L}\\p{N}])`;
  return new RegExp(characters === undefined ? whole : `${whole}|[${characters}]`, "giu");
}

/** Lower case without marks, dotless i as i: the form words and concepts are compared in. */
function fold(text: string): string {
  return text.toLowerCase().normalize("NFD").replace(/\p{M}/gu, "").replace(/ı/g, "i");
}

const FOLDED_STOP_WORDS = new Set(STOP_WORDS.map(fold));

function locale(language: string): string | undefined {
  return language === "auto" ? undefined : language;
}

interface Sentence {
  start: number;
  end: number;
  text: string;
}

/** The trimmed, non-empty sentences of the paragraph around `at` (sentences never run across a line feed). */
function paragraphSentences(text: string, at: number, segmenter: Intl.Segmenter): Sentence[] {
  const start = text.lastIndexOf("\n", at - 1) + 1;
  const feed = text.indexOf("\n", at);
  const end = feed === -1 ? text.length : feed + 1;
  const sentences: Sentence[] = [];
  for (const segment of segmenter.segment(text.slice(start, end))) {
    const trimmed = segment.segment.trim();
    if (trimmed === "") continue;
    const from = start + segment.index + (segment.segment.length - segment.segment.trimStart().length);
    sentences.push({ start: from, end: from + trimmed.length, text: trimmed });
  }
  return sentences;
}

/**
 * The last sentence ending at or before the caret and the first starting at or after it, on two
 * lines; the sentence holding the caret when there is neither. Only the paragraphs up to the
 * nearest sentence on each side are cut into sentences.
 */
export function nearbySentences(text: string, caret: number, language: string): string {
  const segmenter = new Intl.Segmenter(locale(language), { granularity: "sentence" });
  const around = paragraphSentences(text, caret, segmenter);
  let before = around.filter((sentence) => sentence.end <= caret).at(-1);
  for (let at = text.lastIndexOf("\n", caret - 1); before === undefined && at > 0; at = text.lastIndexOf("\n", at - 1)) {
    before = paragraphSentences(text, at, segmenter).at(-1);
  }
  let after = around.find((sentence) => sentence.start >= caret);
  for (let at = text.indexOf("\n", caret); after === undefined && at !== -1 && at + 1 < text.length; at = text.indexOf("\n", at + 1)) {
    after = paragraphSentences(text, at + 1, segmenter)[0];
  }
  if (before !== undefined || after !== undefined) return [before, after].filter((s) => s !== undefined).map((s) => s.text).join("\n");
  return around.find((sentence) => sentence.start <= caret && caret <= sentence.end)?.text ?? "";
}

function detectedLanguage(text: string): string {
  for (const [code, script] of SCRIPTS) if (script.test(text)) return code;
  let best = "tr";
  let bestCount = 0;
  for (const [code, pattern] of SIGNALS) {
    const count = text.match(pattern)?.length ?? 0;
    if (count > bestCount) {
      best = code;
      bestCount = count;
    }
  }
  return best;
}

function isLetterOrNumber(character: string | undefined): boolean {
  return character !== undefined && LETTER_OR_NUMBER.test(character);
}

/** Whether `folded` holds the form as a whole word (in Turkish also with one of the suffixes). */
function conceptFound(folded: string, form: string, turkish: boolean): boolean {
  const target = fold(form);
  if (EAST_ASIAN_FORM.test(form)) return folded.includes(target);
  for (let at = folded.indexOf(target); at !== -1; at = folded.indexOf(target, at + 1)) {
    if (isLetterOrNumber(Array.from(folded.slice(Math.max(0, at - 2), at)).at(-1))) continue;
    const end = at + target.length;
    const endings = turkish ? ["", ...TURKISH_SUFFIXES] : [""];
    if (endings.some((suffix) => folded.startsWith(suffix, end) && !isLetterOrNumber(Array.from(folded.slice(end + suffix.length, end + suffix.length + 2))[0]))) {
      return true;
    }
  }
  return false;
}

/** The terms and languages the news feed searches with for a support request on `text`. */
export function supportSearch(text: string, language: string): SupportSearch {
  const considered = text.slice(0, SEARCHED_CHARACTERS).normalize("NFC");
  const folded = fold(considered);
  const lang = language === "auto" ? detectedLanguage(considered) : language;
  const shortest = lang === "ja" || lang === "ko" || lang === "zh" ? 2 : 3;

  const scores = new Map<string, { word: string; score: number }>();
  for (const segment of new Intl.Segmenter(locale(lang), { granularity: "word" }).segment(considered)) {
    if (segment.isWordLike !== true) continue;
    const piece = segment.segment.split(/['’]/).reduce((longest, part) => (part.length > longest.length ? part : longest), "");
    const word = piece.replace(NOT_LETTER_OR_NUMBER, "");
    const key = fold(word);
    if (word.length > MAX_WORD || word.length < shortest || !LETTER.test(word) || FOLDED_STOP_WORDS.has(key)) continue;
    const known = scores.get(key);
    if (known === undefined) scores.set(key, { word, score: UPPER_START.test(word) ? 2 : 1 });
    else known.score += 3;
  }

  const terms: string[] = [];
  const present = new Set<string>();
  const add = (term: string) => {
    const key = fold(term);
    if (present.has(key) || terms.length >= MAX_TERMS) return;
    present.add(key);
    terms.push(term);
  };
  for (const forms of CONCEPTS) {
    if (terms.length >= MAX_CONCEPT_TERMS) break;
    const form = forms.find((candidate) => conceptFound(folded, candidate, lang === "tr"));
    if (form === undefined) continue;
    add(form);
    add(forms[0]!);
  }
  for (const { word } of [...scores.values()].sort((a, b) => b.score - a.score)) add(word);
  return { terms, languages: lang === "en" ? ["en"] : [lang, "en"] };
}
