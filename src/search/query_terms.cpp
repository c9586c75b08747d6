/*
 * Splits queries into terms and judges from fixed word lists what kind of file they ask for.
 * query_types and satisfied_type_words prepare a query alike: lower case, quoted spans blanked,
 * cut at white space, then whole tokens compared with kTypeGroups. classify_query_intent instead
 * looks for its words anywhere in the lowered query. Text is walked one decoded code point at a
 * time while positions stay byte offsets, so that slices never split a character.
 */
#include "search/query_terms.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "lib/utf8.h"

namespace app_lib::search {
namespace {

// The term list of split_terms, with its linear duplicate check.
struct TermList {
    std::vector<std::string> terms;
    bool contains(std::string_view term) const {
        return std::find(terms.begin(), terms.end(), term) != terms.end();
    }
    // Does not look for repeats itself; whoever wants none must ask contains() first.
    void add(std::string_view term) { terms.emplace_back(term); }
};

using Words = std::initializer_list<std::string_view>;

// classify_query_intent tries the entries in table order and stops at the first hit, so their
// order decides between intents. Words are in lower case, to match the lowered query, and may
// contain spaces.
struct IntentWords {
    QueryIntent intent;
    Words words;
};

// clang-format off
const std::array<IntentWords, 3> kIntentWords = {{
    {QueryIntent::visual,
     {"photo", "picture", "image", "close up", "closeup", "screenshot", "selfie", "portrait",
      "thumbnail", "wallpaper", "painting", "drawing", "logo"}},
    {QueryIntent::code,
     {"function", "class", "def", "code", "error", "bug", "variable", "import", "module", "api",
      "endpoint", "hook", "component", "coding", "exercise", "script", "program", "syntax",
      "compile", "debug"}},
    {QueryIntent::document,
     {"report", "invoice", "letter", "insurance", "contract", "salary", "document", "receipt",
      "certificate", "resume", "cv", "proposal", "agreement", "meeting notes", "minutes", "memo",
      "spreadsheet", "presentation"}},
}};

// Extensions are in lower case and without a dot, and satisfied_type_words compares them with the
// given file types exactly as written.
struct TypeGroup {
    Words words;
    Words extensions;
};

// The order matters to query_types, which takes the first group with a matching word. Words must
// be in lower case and free of white space, because they are compared with whole tokens; one with
// a space could not match. An extension may stand in several groups, as "pdf" does.
const std::array<TypeGroup, 11> kTypeGroups = {{
    {{"photo", "photos", "photograph", "photographs", "picture", "pictures", "image", "images",
      "foto", "fotos", "fotoğraf", "fotoğraflar", "resim", "resimler", "görsel", "görseller",
      "bild", "bilder", "imagen", "imágenes", "immagine", "immagini", "afbeelding",
      "afbeeldingen", "zdjęcie", "zdjęcia", "фото", "фотография", "фотографии", "изображение",
      "картинка", "صورة", "صور", "写真", "画像", "照片", "图片", "사진", "screenshot",
      "screenshots", "bildschirmfoto", "captura", "selfie", "selfies", "portrait", "portraits",
      "thumbnail", "thumbnails", "wallpaper", "wallpapers", "painting", "paintings", "drawing",
      "drawings"},
     {"jpg", "jpeg", "png", "gif", "bmp", "webp", "tiff", "tif", "heic", "raw", "cr2", "nef",
      "arw"}},
    {{"pdf", "pdfs"}, {"pdf"}},
    {{"docx", "word", "belge", "belgeler", "döküman", "doküman", "dokument", "dokumente",
      "documento", "documentos", "documenti", "документ", "документы", "وثيقة", "مستند", "文書",
      "文档", "문서"},
     {"docx", "doc", "odt", "rtf"}},
    {{"excel", "spreadsheet", "spreadsheets", "tablo", "tablolar", "çizelge", "tabelle",
      "tabellen", "tabellenkalkulation", "foglio", "fogli", "planilha", "planilhas", "arkusz",
      "arkusze", "таблица", "таблицы", "جدول", "スプレッドシート", "表格", "电子表格",
      "스프레드시트"},
     {"xlsx", "xls", "csv", "ods"}},
    {{"powerpoint", "presentation", "presentations", "slide", "slides", "sunum", "sunumlar",
      "slayt", "präsentation", "präsentationen", "presentación", "presentaciones",
      "presentazione", "apresentação", "prezentacja", "презентация", "презентации",
      "プレゼンテーション", "演示文稿", "프레젠테이션"},
     {"pptx", "ppt", "odp"}},
    {{"code", "codes", "script", "scripts", "program", "programs", "kod", "kodlar", "betik",
      "programlar", "skript", "código", "códigos", "codice", "programma", "код", "коды", "скрипт",
      "программа", "コード", "代码", "코드"},
     {"py", "js", "ts", "tsx", "jsx", "rs", "go", "java", "c", "cpp", "h", "cs", "rb", "php",
      "sh"}},
    {{"music", "song", "songs", "audio", "recording", "recordings", "track", "tracks", "müzik",
      "şarkı", "şarkılar", "ses", "kayıt", "musik", "lied", "lieder", "musique", "chanson",
      "música", "canción", "canzone", "muzyka", "piosenka", "музыка", "песня", "песни", "音楽",
      "音乐", "歌曲", "음악", "노래"},
     {"mp3", "flac", "wav", "aac", "ogg", "wma", "m4a", "opus"}},
    {{"video", "videos", "clip", "clips", "movie", "movies", "film", "films", "vidéo", "vidéos",
      "vídeo", "vídeos", "видео", "фильм", "фильмы", "ビデオ", "动画", "视频", "비디오", "영상"},
     {"mp4", "mkv", "avi", "mov", "wmv", "webm", "flv"}},
    {{"email", "emails", "e-mail", "mail", "mails", "e-posta", "eposta", "correo", "correos",
      "почта", "письмо", "メール", "邮件", "이메일"},
     {"eml"}},
    {{"note", "notes", "text", "texts", "memo", "memos", "not", "notlar", "metin", "metinler",
      "notiz", "notizen", "nota", "notas", "appunti", "заметка", "заметки", "текст", "ノート",
      "笔记", "메모"},
     {"txt", "md"}},
    {{"ebook", "ebooks", "e-book", "e-kitap", "kitap", "livre", "libro", "buch", "książka",
      "книга"},
     {"epub", "pdf"}},
}};
// clang-format on

// Function words of the languages the type words cover, and the words every
// file-search question holds; shorter words are no content terms anyway.
constexpr auto kStopWords = std::to_array<std::string_view>({
    "aber",  "about",  "after",  "all",  "also",  "and",   "any",   "are",   "auf",  "aus",
    "avec",  "been",   "before", "bei",  "but",   "can",   "che",   "come",  "como", "con",
    "could", "dans",   "das",    "dat",  "del",   "dem",   "den",   "der",   "des",  "did",
    "die",   "does",   "een",    "ein",  "eine",  "einem", "einen", "einer", "est",  "file",
    "files", "folder", "for",    "from", "für",   "gli",   "had",   "has",   "have", "her",
    "het",   "his",    "how",    "ich",  "into",  "ist",   "its",   "las",   "les",  "los",
    "mein",  "meine",  "mit",    "not",  "oder",  "our",   "para",  "por",   "pour", "que",
    "qui",   "she",    "sie",    "sur",  "than",  "that",  "the",   "their", "them", "then",
    "there", "these",  "they",   "this", "those", "und",   "une",   "uno",   "von",  "voor",
    "was",   "were",   "what",   "when", "where", "which", "who",   "why",   "wie",  "with",
    "would", "you",    "your",   "zum",  "zur",
});

// Scripts written without spaces (from the CJK radicals on) make words of
// one or two characters; elsewhere those are particles and initials.
constexpr char32_t kFirstUnspacedScript = 0x2E80;

// Tokens of the text between runs of white space.
std::vector<std::string_view> white_space_tokens(std::string_view text) {
    // The tokens are views into `text`, which must outlive them; that is why callers keep the
    // lowered copy in a named string.
    std::vector<std::string_view> tokens;
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp;
        const std::size_t length = text::decode(text, pos, cp);
        if (text::is_white_space(cp)) {
            // `start` is npos between tokens, so a run of several blanks ends a token once and
            // yields no empty ones.
            if (start != std::string_view::npos) tokens.push_back(text.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += length;
    }
    // The last token has no blank after it to close it.
    if (start != std::string_view::npos) tokens.push_back(text.substr(start));
    return tokens;
}

bool is_double_quote(char32_t cp) {
    // Opening and closing marks are not told apart: each mark switches between inside and outside,
    // so a span opened by one kind may be closed by another. Single quotes and apostrophes do not
    // count.
    return cp == U'"' || cp == U'\u201C' || cp == U'\u201D' || cp == U'\u201E' || cp == U'\u00AB' ||
           cp == U'\u00BB';
}

// The text with every quoted span (to the closing mark, or to the end) made
// one blank: a phrase in quotes is text to find, not a wish for a file type.
std::string unquoted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool quoted = false;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp;
        const std::size_t length = text::decode(text, pos, cp);
        if (is_double_quote(cp)) {
            quoted = !quoted;
            // Each mark leaves a blank, so the text on both sides of a span does not fuse: a"x"b
            // becomes "a", two blanks, "b".
            out += ' ';
        } else if (!quoted) {
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

// The query without its tokens (outside double quotes) that are one of
// `words` in lower case; the rest of its text as it stands.
std::string without_words(std::string_view query, Words words) {
    std::string out;
    bool quoted = false;
    for (std::size_t pos = 0; pos < query.size();) {
        char32_t cp;
        std::size_t length = text::decode(query, pos, cp);
        if (text::is_white_space(cp)) {
            // Blanks are copied even around a dropped token: "invoice pdf 2024" without "pdf"
            // keeps both spaces. phrase_of later makes them one.
            out.append(query.substr(pos, length));
            pos += length;
            continue;
        }
        // The code point just decoded is not consumed: the loop below starts again at it, so that
        // a quote mark opening the token is seen.
        const std::size_t start = pos;
        // A token in the middle of a quoted span holds no mark itself, so it takes over the state
        // from before it. In `"annual photo report" photo` only the last "photo" can be dropped.
        bool touches_quotes = quoted;
        while (pos < query.size()) {
            length = text::decode(query, pos, cp);
            if (text::is_white_space(cp)) break;
            if (is_double_quote(cp)) {
                quoted = !quoted;
                touches_quotes = true;
            }
            pos += length;
        }
        const std::string_view token = query.substr(start, pos - start);
        // Lower case serves the comparison only; a token that stays is appended with its own
        // capitals.
        if (touches_quotes || std::ranges::find(words, utf8::to_lower(token)) == words.end())
            out.append(token);
    }
    return out;
}

}  // namespace

std::string_view to_string(QueryIntent intent) {
    switch (intent) {
        case QueryIntent::visual:
            return "visual";
        case QueryIntent::document:
            return "document";
        case QueryIntent::code:
            return "code";
        case QueryIntent::neutral:
            break;
    }
    // Reached by neutral, and by a value outside the enumeration.
    return "neutral";
}

bool is_content_term(std::string_view term) {
    // The stop words are in lower case, so the term must be too; "The" would pass as content.
    if (std::ranges::find(kStopWords, term) != kStopWords.end()) return false;
    char32_t first = 0;
    text::decode(term, 0, first);
    // The first code point alone decides on the script. Elsewhere the length counts characters,
    // not bytes: "cv" is too short, "pdf" is long enough, and a single CJK character passes.
    return first >= kFirstUnspacedScript || utf8::char_count(term) >= 3;
}

std::vector<std::string> split_terms(std::string_view text) {
    TermList list;
    std::string scratch;
    for_each_term(text, list, scratch);
    // A member of a local is not moved implicitly on return; without std::move the whole list
    // would be copied.
    return std::move(list.terms);
}

QueryIntent classify_query_intent(std::string_view query) {
    const std::string lower = utf8::to_lower(query);
    for (const auto& [intent, words] : kIntentWords) {
        for (std::string_view word : words) {
            // Substring search, so "reports" counts as "report" and entries of two words such as
            // "close up" can match. "error screenshot" is visual, because that entry is tried
            // before code.
            if (lower.find(word) != std::string::npos) return intent;
        }
    }
    return QueryIntent::neutral;
}

std::optional<QueryTypes> query_types(std::string_view query) {
    // Quoted spans are blanked for the matching only; `rest` below is cut from the original query
    // and so keeps its quotes and capitals.
    const std::string lower = unquoted(utf8::to_lower(query));
    const auto tokens = white_space_tokens(lower);
    const auto is_type_word = [](std::string_view token) {
        return std::ranges::any_of(kTypeGroups, [&](const TypeGroup& group) {
            return std::ranges::find(group.words, token) != group.words.end();
        });
    };
    for (const auto& [words, extensions] : kTypeGroups) {
        // The table's order decides, not the query's: "pdf photo" gives the image extensions,
        // because the photo group stands first.
        const bool matches = std::any_of(words.begin(), words.end(), [&](std::string_view word) {
            return std::find(tokens.begin(), tokens.end(), word) != tokens.end();
        });
        if (!matches) continue;
        QueryTypes types;
        types.extensions.assign(extensions.begin(), extensions.end());
        // Type words of any group count here, not just those of the matched one, and so do words
        // that are no content terms: "the photos" is alone, "invoice pdf" is not.
        types.alone = std::ranges::all_of(tokens, [&](std::string_view token) {
            return is_type_word(token) || !is_content_term(token);
        });
        // Removes the words of the matched group only, so "pdf photo" keeps "pdf".
        types.rest = without_words(query, words);
        return types;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> query_type_extensions(std::string_view query) {
    // Follows the same first-match rule as query_types, whose other results are dropped.
    auto types = query_types(query);
    if (!types) return std::nullopt;
    return std::move(types->extensions);
}

std::vector<std::string> satisfied_type_words(std::string_view query,
                                              std::span<const std::string> file_types) {
    std::vector<std::string> satisfied;
    // Without this return all_of would hold for an empty list, and the type words of every group
    // would count as satisfied.
    if (file_types.empty()) return satisfied;
    const std::string lower = unquoted(utf8::to_lower(query));
    const auto tokens = white_space_tokens(lower);
    for (const auto& [words, extensions] : kTypeGroups) {
        // A group counts only when it covers all the given types: jpg with png fits the photo
        // group, while jpg with pdf fits none and gives an empty result.
        const bool within =
            std::all_of(file_types.begin(), file_types.end(), [&](const auto& type) {
                return std::find(extensions.begin(), extensions.end(), type) != extensions.end();
            });
        if (!within) continue;
        // Unlike query_types this goes on through all groups: for "pdf" alone both the pdf and the
        // ebook words are satisfied. The words come out in lower case, group by group, and a token
        // repeated in the query is listed again.
        for (const std::string_view token : tokens) {
            if (std::find(words.begin(), words.end(), token) != words.end())
                satisfied.emplace_back(token);
        }
    }
    return satisfied;
}

std::string phrase_text(std::string_view query) {
    std::string out;
    out.reserve(query.size());
    for (std::size_t pos = 0; pos < query.size();) {
        char32_t cp;
        const std::size_t length = text::decode(query, pos, cp);
        // Only the marks go; the words between them stay, with their capitals and inner blanks, so
        // `say "tax plan"` becomes `say tax plan`. Lowering and collapsing blanks is left to the
        // caller.
        if (!is_double_quote(cp)) out.append(query.substr(pos, length));
        pos += length;
    }
    return std::string(text::trim(out));
}

}  // namespace app_lib::search
