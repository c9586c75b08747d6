// The queries as a user types them into the overlay: questions, bags of
// words, remembered file names, quoted phrases, tags and senders, other
// languages and paraphrases. Several hold type words in passing ("script",
// "photos", "code", "audio") that must not hide the answer.
#include "evaluation/retrieval/retrieval_queries.h"

namespace app_lib::test::retrieval {
namespace {

using K = QueryKind;

// Expected files, spelled relative to the corpus root with forward slashes. The evaluation
// compares them with the answers as plain strings, so case, spaces and extension must match
// exactly what write_retrieval_corpus writes. A wrong spelling does not fail a test: the file gets
// rank 0 in the keyword and the hybrid pass alike, and the checks skip a query the keyword pass
// missed. It shows only as lower printed figures, so rename a file here and in the corpus
// together.
const std::string kPrinter = "Documents/Home/Printer setup guide.pdf";
const std::string kInsurance = "Documents/Home/Home insurance policy 2023.pdf";
const std::string kLease = "Documents/Home/Lease agreement.docx";
const std::string kGarden = "Documents/Home/Garden plan.odt";
const std::string kReading = "Documents/Home/Reading list.ods";
// Asked for under four kinds: by an error code, by its name, by a quoted sentence and by a
// complaint in other words. Keeping the file the same lets the rows of the printed table differ by
// the wording of the query.
const std::string kDishwasher = "Documents/Home/Dishwasher manual.pdf";
const std::string kMoving = "Documents/Home/Moving checklist.md";
const std::string kService = "Documents/Car/Service history.pdf";
const std::string kVaccination = "Documents/Health/Vaccination record.txt";
const std::string kReportCard = "Documents/School/Lena report card 2023.pdf";
const std::string kBudget = "Documents/Finance/Budget 2024.xlsx";
const std::string kExpenses = "Documents/Finance/Household expenses 2019.xls";
const std::string kStatement = "Documents/Finance/bank_statement_march.csv";
const std::string kTax = "Documents/Finance/Tax return 2022.pdf";
const std::string kQuarterly = "Documents/Work/Quarterly report Q3.docx";
const std::string kKickoff = "Documents/Work/Project kickoff.pptx";
const std::string kOffsite = "Documents/Work/Team offsite.odp";
const std::string kThesis = "Documents/Work/thesis/thesis.tex";
const std::string kConduct = "Documents/Work/Code of conduct.docx";
// The name starts with a type word. "school play script tailor" must find this letter, while
// "script that backs up photos to the external drive" must find the Python file, so the word
// "script" alone cannot decide between them.
const std::string kPlay = "Documents/Letters/Script for the school play.docx";
const std::string kMeeting = "Notes/meeting notes 2024-03-12.md";
const std::string kMemo = "Notes/memo to the team.txt";
const std::string kVideoNotes = "Notes/Video conversion notes.txt";
const std::string kLemonCake = "Notes/Lemon cake recipe.md";
const std::string kSoup = "Notes/Tomato soup.txt";
// Shares "printer" with the setup guide. It is right only for "printer ink order"; if it came
// first for "how to set up the printer" with the guide second, that query would score recall@1 of
// 0 and a reciprocal rank of 0.5.
const std::string kInk = "Documents/Home/Printer ink order.txt";
const std::string kLighthouse = "Books/The Lighthouse Keeper.epub";
const std::string kPrintersDaughter = "Books/The Printer's Daughter.epub";
// The name holds none of the words of its one query, "camping stove gas canister", yet it shares
// "how to" with the printer question and "guide" with the printer file's name. It tests that
// content brings a file up and that common name words do not.
const std::string kStove = "Downloads/how-to-guide.pdf";
const std::string kInvoiceMail = "Mail/Invoice from Anna Berger.eml";
const std::string kDinnerMail = "Mail/Re Dinner on Saturday.eml";
const std::string kFlightMail = "Mail/Flight booking confirmation.eml";
// Nothing in this name helps a search. Its three queries, two in German and one English
// paraphrase, have to reach it through what the mail says.
const std::string kKeysMail = "Mail/mail_0412.eml";
const std::string kCommitteeMail = "Mail/mail_0519.eml";
const std::string kNewsletter = "Mail/Newsletter September.eml";
const std::string kContractMail = "Mail/Contract draft.eml";
const std::string kGarageMail = "Mail/Garage appointment.eml";
const std::string kBackupScript = "Code/backup-tools/backup_photos.py";
const std::string kRotateLogs = "Code/backup-tools/rotate_logs.sh";
const std::string kWeather = "Code/scraper/weather.js";
// Accented and non-Latin names from here on are compared byte for byte, with no Unicode
// normalisation. "ü" stored as one code point does not equal "u" followed by a combining mark, so
// an editor that changes the form of these literals would make the right file count as missing.
const std::string kGymLetter = "Documents/Letters/Kündigung Fitnessstudio.docx";
const std::string kApplePie = "Notes/Recette tarte aux pommes.txt";
const std::string kAnnualReport = "Documents/Work/Informe anual 2023.txt";
const std::string kTuscany = "Notes/Appunti viaggio Toscana.md";
const std::string kRecommendation = "Documents/Letters/Carta de recomendação.odt";
const std::string kTurkishNotes = "Notes/Toplantı notları.txt";
const std::string kPolishLease = "Documents/Letters/Umowa najmu.docx";
const std::string kRussianSheet = "Documents/Finance/Таблица расходов.xlsx";
const std::string kKazan = "Notes/Отчёт о поездке.txt";
const std::string kJapaneseMemo = "Notes/会議メモ.txt";
const std::string kChinesePlan = "Documents/Work/项目计划.docx";
const std::string kKoreanList = "Notes/장보기 목록.txt";
// The three songs of this folder are expected together, by artist and by year. Recall divides by
// the smaller of k and the number of expected files: one of them in first place gives recall@1 of
// 1/1, while two of the three among the first five give recall@5 of 2/3, printed as 0.67.
const std::string kSea = "Music/The Harbour Lights/Walking to the Sea.ogg";
const std::string kSetMeFree = "Music/The Harbour Lights/Set Me Free.ogg";
const std::string kBackToStart = "Music/The Harbour Lights/Back to the Start.flac";
// Names such as this one overlap with questions through everyday words: "how to" here, "set" in
// "Set Me Free", "up" in "Up and Away". For "how to set up the printer" all of these are wrong
// answers.
const std::string kSaveADay = "Music/Nora Vale/How to Save a Day.wav";
const std::string kFileCabinet = "Music/Nora Vale/The File Cabinet Blues.flac";
const std::string kUpAndAway = "Music/Nora Vale/Up and Away.ogg";
const std::string kLetterHome = "Music/Misc/A Letter to Home.wav";
const std::string kNotesRoad = "Music/Misc/Notes from the Road.ogg";
const std::string kReportFront = "Music/Misc/Report from the Front.wav";
const std::string kTheCode = "Music/Misc/The Code.flac";
// Expected together with the next photo, in either order. With the pair at ranks 2 and 3, recall@1
// is 0, recall@5 is 2/2 and the reciprocal rank is 1/2, since only the first expected file found
// sets the rank. If the hybrid pass swaps the two at the top, the first answer is still right and
// is not counted as lost.
const std::string kCanon1 = "Pictures/2023 Holiday/IMG_2041.jpg";
const std::string kCanon2 = "Pictures/2023 Holiday/IMG_2042.jpg";
const std::string kNikon = "Pictures/2023 Holiday/DSC_0107.jpg";
const std::string kCake = "Pictures/Family/Grandma birthday cake.jpg";
const std::string kPassport = "Pictures/Scans/passport scan.tif";
const std::string kLogo = "Pictures/Logo draft.gif";
const std::string kBirthdayVideo = "Videos/Birthday party 2022.mp4";
const std::string kTireVideo = "Videos/How to fix a flat tire.mp4";
const std::string kTentVideo = "Videos/Set up the tent.mp4";
const std::string kGear = "Documents/Finance/Outdoor gear.xlsx";
const std::string kHarbourMinutes = "Notes/minutes 3 June.txt";
// A plain text file that answers queries saying "scripts", "source code" and "program". Reading
// those words as a request for code files would leave it out, although it is the expected answer.
const std::string kMaintenance = "Notes/Server maintenance.txt";
const std::string kRoofLeak = "Recordings/Roof leak.ogg";
// Expected for "quarterly budget review" although one other file has "Quarterly" in its name and
// another has "Budget". Neither of those counts as right, so a match on part of the query in a
// name must not outrank this file.
const std::string kSpending = "Documents/Work/Spending notes.txt";
// "QX7TZP9 ferry" expects this mail and "Thorvaldsen ferry" expects the letter below, so the rare
// word has to decide and not "ferry". The code also begins with the same three characters as the
// flight's QX7PLM, which belongs to a different mail.
const std::string kCrossingMail = "Mail/mail_0623.eml";
const std::string kThorvaldsen = "Documents/Letters/letter_2211.odt";
const std::string kDrillReceipt = "Documents/Home/receipt_8812.txt";
// The file name holds neither word of "Okafor contract", while another expected file is called
// "Contract draft.eml". Ranking by names alone would put the wrong one ahead.
const std::string kOkafor = "Documents/Letters/letter_0917.txt";
// Both Nordlicht files are expected even for "Nordlicht invoice pdf", though the second is a text
// file. If "pdf" were taken as a strict filter, only this one would be listed and recall@5 would
// fall to 1/2.
const std::string kNordlichtPdf = "Documents/Finance/nordlicht_0311.pdf";
const std::string kNordlichtText = "Documents/Finance/nordlicht_0402.txt";
const std::string kHouseSitting = "Notes/House sitting.txt";

// Builds the list on the first call and keeps it for the rest of the run. Call it only after
// static initialisation, as the tests do, because the entries use the strings above, which must be
// constructed first. The order must stay fixed within a run: each pass stores its answers and
// ranks by position in this list, and passes are compared index by index.
const std::vector<LabelledQuery>& all_queries() {
    // Each entry gives the kind, the text sent to the search and the expected files. The kind is
    // not sent; it only groups the scores. Expected must not be empty, since recall would become
    // 0/0, and must not repeat a path, since a repeat raises the divisor but not the number found.
    // It must also avoid noise folders, whose files the tests allow in no answer. Every kind in
    // kQueryKinds needs at least one entry, or the printing code's map lookup throws.
    static const std::vector<LabelledQuery> queries = {
        // Questions and bags of words about what a file says.
        {K::keyword, "how to set up the printer", {kPrinter}},
        {K::keyword, "water damage insurance claim", {kInsurance}},
        {K::keyword, "security deposit rent apartment", {kLease}},
        {K::keyword, "raised bed tomatoes basil", {kGarden}},
        {K::keyword, "Middlemarch George Eliot", {kReading}},
        {K::keyword, "dishwasher error E15", {kDishwasher}},
        {K::keyword, "book the moving van", {kMoving}},
        {K::keyword, "when is the timing belt due", {kService}},
        {K::keyword, "tetanus booster", {kVaccination}},
        {K::keyword, "heating oil water bill", {kExpenses}},
        {K::keyword, "Deutsche Bahn ticket", {kStatement}},
        {K::keyword, "revenue growth subscription churn", {kQuarterly}},
        {K::keyword, "migrate the billing system to the cloud", {kKickoff}},
        {K::keyword, "thermal conductivity graphene", {kThesis}},
        {K::keyword, "hire a second designer", {kMeeting}},
        {K::keyword, "office closed for the electrical inspection", {kMemo}},
        {K::keyword, "kitchen renovation invoice total", {kInvoiceMail}},
        {K::keyword, "table at the Greek restaurant", {kDinnerMail}},
        {K::keyword, "booking reference QX7PLM", {kFlightMail}},
        {K::keyword, "harvest festival bake sale", {kNewsletter}},
        {K::keyword, "supplier contract liability clause", {kContractMail}},
        {K::keyword, "annual inspection key box", {kGarageMail}},
        {K::keyword, "script that backs up photos to the external drive", {kBackupScript}},
        {K::keyword, "which program converts the camcorder video", {kVideoNotes}},
        {K::keyword, "school play script tailor", {kPlay}},
        {K::keyword, "compress old log files", {kRotateLogs}},
        {K::keyword, "weather forecast for Munich", {kWeather}},
        {K::keyword, "lemon syrup cake", {kLemonCake}},
        {K::keyword, "roast tomatoes garlic soup", {kSoup}},
        {K::keyword, "keeper rowed out at dawn", {kLighthouse}},
        {K::keyword, "camping stove gas canister", {kStove}},
        {K::keyword, "mathematics music excellent", {kReportCard}},
        {K::keyword, "titanium kayak paddle", {kGear}},
        {K::keyword, "Lisbon harbour committee", {kHarbourMinutes}},
        // A type word in passing, while files of that type hold another word.
        {K::keyword, "when do the maintainer scripts run", {kMaintenance}},
        {K::keyword, "where is the source code of the family website", {kMaintenance}},
        {K::keyword, "which program makes the nightly backups", {kMaintenance}},
        {K::keyword, "voice memo about the leaking roof", {kRoofLeak}},
        // The file that holds what was typed, against newer files that hold
        // some of its words, common words of it in other files' names, and
        // type words said in passing.
        {K::keyword, "quarterly budget review", {kSpending}},
        {K::keyword, "QX7TZP9 ferry", {kCrossingMail}},
        {K::keyword, "Thorvaldsen ferry", {kThorvaldsen}},
        {K::keyword, "DX4411KL warranty", {kDrillReceipt}},
        {K::keyword, "Okafor contract", {kOkafor}},
        {K::keyword, "Nordlicht invoice pdf", {kNordlichtPdf, kNordlichtText}},
        {K::keyword, "notes about the skylight invoice", {kNordlichtPdf, kNordlichtText}},
        {K::keyword, "photos of the Sintra hike", {kOffsite}},

        // Names as the user remembers them.
        {K::file_name, "budget 2024", {kBudget}},
        {K::file_name, "household expenses", {kExpenses}},
        {K::file_name, "quarterly report", {kQuarterly}},
        {K::file_name, "project kickoff", {kKickoff}},
        {K::file_name, "garden plan", {kGarden}},
        {K::file_name, "reading list", {kReading}},
        {K::file_name, "team offsite", {kOffsite}},
        {K::file_name, "lighthouse keeper", {kLighthouse}},
        {K::file_name, "walking to the sea", {kSea}},
        {K::file_name, "grandma birthday cake", {kCake}},
        {K::file_name, "birthday party video", {kBirthdayVideo}},
        {K::file_name, "how to fix a flat tire", {kTireVideo}},
        {K::file_name, "dishwasher manual", {kDishwasher}},
        {K::file_name, "bank statement march", {kStatement}},
        {K::file_name, "tax return 2022", {kTax}},
        {K::file_name, "lease agreement", {kLease}},
        {K::file_name, "moving checklist", {kMoving}},
        {K::file_name, "printer ink order", {kInk}},
        {K::file_name, "passport scan", {kPassport}},
        {K::file_name, "service history", {kService}},
        {K::file_name, "vaccination record", {kVaccination}},
        {K::file_name, "the file cabinet blues", {kFileCabinet}},
        {K::file_name, "thesis", {kThesis}},
        {K::file_name, "backup photos", {kBackupScript}},
        {K::file_name, "logo draft", {kLogo}},
        {K::file_name, "set up the tent", {kTentVideo}},

        // Quoted phrases, some holding a type word.
        {K::phrase, "\"set up the printer\"", {kPrinter}},
        {K::phrase, "\"terms of the lease\"", {kLease}},
        {K::phrase, "\"reported within 30 days\"", {kInsurance}},
        {K::phrase, "\"the remains of the day\"", {kReading}},
        {K::phrase, "\"code of conduct\"", {kConduct}},
        {K::phrase, "\"memo to all staff\"", {kMemo}},
        {K::phrase, "\"script for the school play\"", {kPlay}},
        {K::phrase, "\"climbed the spiral staircase\"", {kLighthouse}},
        {K::phrase, "\"thermal conductivity of graphene\"", {kThesis}},
        {K::phrase, "\"move the release to April\"", {kMeeting}},
        {K::phrase, "\"payable within 14 days\"", {kInvoiceMail}},
        {K::phrase, "\"one checked bag\"", {kFlightMail}},
        {K::phrase, "\"the harvest festival\"", {kNewsletter}},
        {K::phrase, "\"keep the original audio track\"", {kVideoNotes}},
        {K::phrase, "\"an image of the town\"", {kPrintersDaughter}},
        {K::phrase, "\"two sailors from the sea\"", {kLighthouse}},
        {K::phrase, "\"seven flies with one blow\"", {kPlay}},
        {K::phrase, "\"the base pan has detected water\"", {kDishwasher}},
        {K::phrase, "\"label every box by room\"", {kMoving}},
        {K::phrase, "\"the timing belt is due\"", {kService}},
        {K::phrase, "\"the spare key is under the blue flowerpot\"", {kHouseSitting}},
        {K::phrase, "\"quarterly review of the budget\"", {kSpending}},

        // Tags, cameras, senders and titles.
        {K::metadata, "photos taken with the Canon EOS R5", {kCanon1, kCanon2}},
        {K::metadata, "Nikon Z6 picture", {kNikon}},
        {K::metadata, "photo from the iPhone 13 Pro", {kCake}},
        {K::metadata, "songs by The Harbour Lights", {kSea, kSetMeFree, kBackToStart}},
        {K::metadata, "album Paper Boats", {kSaveADay, kFileCabinet, kUpAndAway}},
        {K::metadata, "Orchard Lane Postcards", {kLetterHome, kNotesRoad}},
        {K::metadata, "Iron Kettle Dispatches", {kReportFront, kTheCode}},
        {K::metadata, "songs from 2019", {kSea, kSetMeFree, kBackToStart}},
        {K::metadata, "email from Anna Berger", {kInvoiceMail}},
        {K::metadata, "mail from Jonas Weber", {kDinnerMail}},
        {K::metadata, "email from Amélie Durand", {kCommitteeMail}},
        {K::metadata, "booking confirmation from Lufthansa", {kFlightMail}},
        {K::metadata, "Lena's seventh birthday video", {kBirthdayVideo}},
        {K::metadata, "bike repair video", {kTireVideo}},
        {K::metadata, "camping in the Alps", {kTentVideo}},

        // Other languages, asked in the language of the file.
        {K::multilingual, "Kündigung Fitnessstudio", {kGymLetter}},
        {K::multilingual, "kündige meinen Vertrag", {kGymLetter}},
        {K::multilingual, "recette tarte aux pommes", {kApplePie}},
        {K::multilingual, "pâte brisée", {kApplePie}},
        {K::multilingual, "agua potable Cusco", {kAnnualReport}},
        {K::multilingual, "informe anual", {kAnnualReport}},
        {K::multilingual, "viaggio in Toscana", {kTuscany}},
        {K::multilingual, "cantine del Chianti", {kTuscany}},
        {K::multilingual, "engenheira de software", {kRecommendation}},
        {K::multilingual, "bütçe planı onaylandı", {kTurkishNotes}},
        {K::multilingual, "umowa najmu czynsz", {kPolishLease}},
        {K::multilingual, "таблица расходов", {kRussianSheet}},
        {K::multilingual, "расходы на продукты", {kRussianSheet}},
        {K::multilingual, "командировке в Казань", {kKazan}},
        {K::multilingual, "予算の見直し", {kJapaneseMemo}},
        {K::multilingual, "需求分析", {kChinesePlan}},
        {K::multilingual, "장보기 목록", {kKoreanList}},
        {K::multilingual, "Übergabe der Wohnungsschlüssel", {kKeysMail}},
        {K::multilingual, "réunion du comité", {kCommitteeMail}},
        {K::multilingual, "Zählerstand", {kKeysMail}},

        // Meaning in other words, some across languages.
        {K::paraphrase, "connect my laser printer to wifi", {kPrinter}},
        {K::paraphrase, "what does my home policy pay for after a burst pipe", {kInsurance}},
        {K::paraphrase, "how much notice before moving out of the flat", {kLease}},
        {K::paraphrase, "how did sales develop last quarter", {kQuarterly}},
        {K::paraphrase, "which vegetables grow in the raised bed", {kGarden}},
        {K::paraphrase, "mileage for the next belt change", {kService}},
        {K::paraphrase, "when did we get the tax refund", {kTax}},
        {K::paraphrase, "the dishwasher is leaking", {kDishwasher}},
        {K::paraphrase, "what we spend on food every year", {kBudget}},
        {K::paraphrase, "grandmother's apple pie", {kApplePie}},
        {K::paraphrase, "trip to Tuscany wine cellars", {kTuscany}},
        {K::paraphrase, "handing over the flat keys", {kKeysMail}},
        {K::paraphrase, "when is my flight to Portugal", {kFlightMail}},
        {K::paraphrase, "cancel gym membership", {kGymLetter}},
        {K::paraphrase, "story of a man guarding the coast at night", {kLighthouse}},
        {K::paraphrase, "children's theatre about a brave tailor", {kPlay}},
        {K::paraphrase, "graphene heat transport study", {kThesis}},
        {K::paraphrase, "remind staff to take laptops home", {kMemo}},
    };
    return queries;
}

}  // namespace

// Labels for the printed table and the failure traces. The table pads the kind column to 13
// characters, which "multilingual" fits with its 12; a longer label would push that row's figures
// out of line. The views point at string literals, so they stay valid for the whole run.
std::string_view to_string(QueryKind kind) {
    // Without a default case, compilers that check enum switches can warn when a new kind has no
    // label.
    switch (kind) {
        case K::keyword:
            return "keyword";
        case K::file_name:
            return "file name";
        case K::phrase:
            return "phrase";
        case K::metadata:
            return "metadata";
        case K::multilingual:
            return "multilingual";
        case K::paraphrase:
            return "paraphrase";
    }
    // Reached only by a value outside the cases above; it keeps the function from ending without a
    // return value.
    return "?";
}

// Decides which kinds expect_literal_parity compares: there the hybrid pass without a text model
// may not average below the keyword pass. Paraphrases are left out of that comparison only; the
// checks for lost answers and noise still cover them.
bool is_literal(QueryKind kind) {
    // Written as an exclusion, so a newly added kind counts as literal and is held to parity
    // unless it is named here. Multilingual queries count as literal because they are asked in the
    // language of the file.
    return kind != K::paraphrase;
}

// Returns a view and copies no query, so calling it in every pass is cheap. The view stays valid
// because the list behind it is static and const, and repeated calls give the same entries in the
// same order, which the comparison of passes by index relies on.
std::span<const LabelledQuery> labelled_queries() {
    return all_queries();
}

}  // namespace app_lib::test::retrieval
