/*
 * Widens a search question in two independent ways. expand_question lowers a copy of the text,
 * cuts it into words, looks each one up in a map built from the synonym groups and appends what it
 * finds to the untouched original. hyde_expand_query instead waits for a passage from the language
 * model and appends that. Neither keeps state between calls: the map is rebuilt each time from the
 * constant table, whose literals its views point into.
 */
#include "llm/query_expansion.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "lib/utf8.h"
#include "llm/one_shot.h"
#include "search/text_classes.h"

namespace app_lib::llm {
namespace {

using Group = std::initializer_list<std::string_view>;

// Order matters: a word's first group wins, and synonyms keep group order.
// Repeated entries are part of the table.
const std::initializer_list<Group> kSynonymGroups = {
    {"salary", "gehalt", "lohn", "bezahlung", "compensation", "wage", "wages", "pay", "paycheck",
     "earnings", "income", "maaş", "ücret", "salaire", "rémunération"},
    {"contract", "vertrag", "agreement", "arbeitsvertrag", "sözleşme", "iş sözleşmesi", "contrat"},
    {"employment", "arbeit", "anstellung", "iş", "istihdam", "emploi"},
    {"resume", "cv", "curriculum vitae", "lebenslauf", "özgeçmiş", "cv"},
    {"form", "formular", "fragebogen", "form", "formulaire"},
    {"invoice", "rechnung", "fatura", "facture"},
    {"receipt", "quittung", "fiş", "makbuz", "reçu"},
    {"lease", "mietvertrag", "kira sözleşmesi", "bail"},
    {"tax", "steuer", "vergi", "impôt"},
    {"insurance", "versicherung", "sigorta", "assurance"},
    {"passport", "reisepass", "pasaport", "passeport"},
    {"visa", "vize", "visum"},
    {"address", "adresse", "adres"},
    {"transcript", "zeugnis", "transkript", "diplôme"},
    {"diploma", "diplom", "diploma"},
    {"degree", "abschluss", "diplom", "diplôme"},
    {"prescription", "rezept", "reçete", "ordonnance"},
    {"medical", "medizinisch", "tıbbi", "médical"},
    {"password", "passwort", "şifre", "mot de passe"},
    {"bank", "banque", "banka"},
    {"account", "konto", "hesap", "compte"},
    {"statement", "kontoauszug", "ekstre", "relevé"},
    {"budget", "haushalt", "bütçe", "budget"},
    {"photo", "foto", "image", "fotoğraf", "bild"},
    {"picture", "bild", "fotoğraf", "image"},
    {"screenshot", "bildschirmfoto", "ekran görüntüsü", "capture d'écran"},
    {"video", "video", "vidéo"},
    {"audio", "ton", "ses", "son"},
    {"recording", "aufnahme", "kayıt", "enregistrement"},
    {"song", "lied", "şarkı", "chanson", "music"},
    {"meeting", "besprechung", "sitzung", "toplantı", "réunion"},
    {"note", "notiz", "not", "note"},
    {"report", "bericht", "rapor", "rapport"},
    {"letter", "brief", "mektup", "lettre"},
    {"email", "e-mail", "mail", "e-posta", "courriel"},
};

using SynonymMap = std::unordered_map<std::string_view, std::vector<std::string_view>>;

// Makes every word of a group a key for the other words of that group. Keys with a space or
// hyphen, such as "mot de passe" or "e-mail", are never matched by expand_question, whose tokens
// break at those characters; they still serve as synonyms to add.
SynonymMap synonym_map() {
    SynonymMap map;
    for (const Group& group : kSynonymGroups) {
        for (std::string_view word : group) {
            // Skips both a word repeated within its group and one that an earlier group has
            // claimed. "diplom" keeps the entry from the "diploma" group, so the "degree" group
            // adds nothing to it. That entry lists "diploma" twice, which expand_question evens
            // out.
            if (map.contains(word)) continue;
            std::vector<std::string_view>& synonyms = map[word];
            for (std::string_view other : group)
                if (other != word) synonyms.push_back(other);
        }
    }
    return map;
}

// Runs of letters, numbers and the ASCII apostrophe.
std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const std::size_t length = search::text::decode(text, pos, cp);
        // Undecodable bytes end a word just as spaces and punctuation do; kInvalid is ruled out
        // before the letter test.
        const bool inside =
            cp == U'\'' || (cp != search::text::kInvalid && search::text::is_alphanumeric(cp));
        if (inside && start == std::string_view::npos) start = pos;
        if (!inside && start != std::string_view::npos) {
            // The words are views into `text`, so the caller must keep that string alive and
            // unchanged while using them.
            found.push_back(text.substr(start, pos - start));
            start = std::string_view::npos;
        }
        pos += length;
    }
    // A word that runs to the end of the text has no following character to close it, so it is
    // added here.
    if (start != std::string_view::npos) found.push_back(text.substr(start));
    return found;
}

}  // namespace

std::string expand_question(std::string_view question) {
    if (search::text::trim(question).empty()) return std::string(question);
    const SynonymMap map = synonym_map();
    std::string lowered;
    // The lookup is by exact bytes and the table is in lower case, so the copy is lowered while
    // `question` keeps its spelling for the result.
    search::text::lower_into(question, lowered);
    std::vector<std::string_view> added;
    for (std::string_view token : tokens(lowered)) {
        // The length is in UTF-8 bytes, not letters: "cv" has 2 and is skipped, while "iş" has 3
        // and is looked up.
        if (token.size() < 3) continue;
        const auto found = map.find(token);
        if (found == map.end()) continue;
        // Duplicates are checked against the words already added, not against the question: "tax
        // steuer" becomes "tax steuer steuer vergi impôt tax".
        for (std::string_view synonym : found->second)
            if (std::ranges::find(added, synonym) == added.end()) added.push_back(synonym);
    }
    std::string expanded(question);
    for (std::string_view word : added) {
        expanded += ' ';
        expanded += word;
    }
    return expanded;
}

Result<std::string> hyde_expand_query(runtime::Runtime& runtime, const llm::LlmState& llm,
                                      const std::string& query) {
    auto reply = llm::generate_hyde_fragment(runtime, llm, query).get();
    if (!reply) return fail(reply.error());
    // `passage` is a view into the reply, which therefore has to stay alive until the result has
    // been built.
    const std::string_view passage = utf8::trim_whitespace(*reply);
    return passage.empty() ? query : query + " | " + std::string(passage);
}

}  // namespace app_lib::llm
