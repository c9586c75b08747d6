// Every file of the home folder is written here, by type: the documents hold
// the facts the labelled queries ask for among sentences any household folder
// has, and the media files carry the tags and names they would have.
#include "evaluation/retrieval/retrieval_corpus.h"

#include <glib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"
#include "support/audio_mp4_fixture.h"
#include "support/image_fixtures.h"
#include "support/pdf_fixtures.h"
#include "support/xls_fixture.h"
#include "support/zip_fixture.h"

namespace app_lib::test::retrieval {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Sentences of no particular subject that pad documents to their usual length.
constexpr const char* kFiller[] = {
    "We talked about it again over coffee on Tuesday.",
    "Nothing else changed since the last time we looked at it.",
    "Please keep a copy of this for your own records.",
    "The weather was mild and most of the week went by quietly.",
    "Let me know if anything here is unclear or needs another look.",
    "There were a few small changes after the first draft.",
    "Everyone agreed that it was good enough for now.",
    "More details will follow once the numbers are final.",
    "This was written down so that nobody forgets it later.",
    "A short summary of the main points is given below.",
    "It took longer than expected, but it is done now.",
    "Some of the older papers were moved to another folder.",
    "The next review is planned for the end of the month.",
    "Thanks again to everyone who helped with this.",
    "We can go over the remaining questions next time.",
    "Most of this is routine and needs no further action.",
    "A reminder was added to the shared calendar.",
    "The original version is kept in the archive.",
    "I will check back in a couple of weeks.",
    "Feel free to add comments in the margin.",
};

// Turns a path into a number that is the same in each run, which std::hash does not promise, so
// filler and file ages stay put. Each byte is mixed in by xor and a multiplication that wraps
// around, which is well defined for unsigned numbers. Renaming a file can give it other filler and
// another age.
std::size_t stable_hash(std::string_view text) {
    std::size_t hash = 1469598103934665603ull;
    // The cast keeps bytes above 127, as in the accented names, from being sign-extended where
    // char is signed; without it the hash would differ between platforms.
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

// Works in one pass over the input, so the ampersand that starts an entity just written is not
// escaped again. No byte of a multi-byte UTF-8 character equals one of the four cases, so foreign
// text passes unchanged.
std::string xml_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Encodes bytes as a MIME body: 57 bytes fill one line of 76 characters, and 58 bytes give 80
// characters, so a line of 76 and one of 4. The last line ends in CRLF too, which lets a multipart
// boundary follow directly.
std::string base64_lines(std::string_view bytes) {
    // GLib allocates the result, so g_free has to release it; the unique_ptr does that even if
    // building the string throws.
    std::unique_ptr<gchar, decltype(&g_free)> encoded(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), g_free);
    const std::string flat = encoded.get();
    std::string out;
    for (std::size_t at = 0; at < flat.size(); at += 76) out += flat.substr(at, 76) + "\r\n";
    return out;
}

// Writes each file under the root, padding English texts with filler, and
// gives every file a modification time between today and two years ago.
class CorpusWriter {
  public:
    explicit CorpusWriter(fs::path root) : root_(std::move(root)) {}

    // The facts, then three to eight filler sentences picked by the path.
    std::string padded(const std::string& relative, const Lines& facts) const {
        // Each fact ends its own line and the filler follows as one last line, so split() later
        // makes one paragraph of each fact and one of all the filler.
        std::string text;
        for (const std::string& fact : facts) text += fact + "\n";
        // The path and not the facts feeds the hash, so editing a fact leaves the filler around it
        // as it was.
        const std::size_t hash = stable_hash(relative);
        const std::size_t count = 3 + hash % 6;
        // Dividing by 7 keeps the start from being tied to the count. The index moves in steps of
        // 5 through the 20 sentences: a start of 3 picks 3, 8, 13, 18 and then 3 again.
        for (std::size_t i = 0; i < count; ++i)
            text += std::string(kFiller[(hash / 7 + i * 5) % std::size(kFiller)]) + " ";
        return text;
    }

    void text(const std::string& relative, const Lines& facts) {
        write_file(place(relative), padded(relative, facts));
    }
    // Writes the bytes exactly as given, which mails, source code and foreign notes need, since
    // filler would otherwise follow their last line.
    void raw(const std::string& relative, std::string_view bytes) {
        write_file(place(relative), bytes);
    }
    // The page index is added to the hashed path, so the pages of one file draw their filler
    // separately: page one hashes the path followed by 0, page two the path followed by 1.
    // Wrapping comes after padding so that the long filler line is broken too.
    void pdf(const std::string& relative, const std::vector<Lines>& pages) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < pages.size(); ++i)
            texts.push_back(wrapped(padded(relative + std::to_string(i), pages[i])));
        write_text_pdf(place(relative), texts);
    }
    // The author goes into the core properties alone, so a search by author has to read that part
    // unless the facts name the person too. Without pad the facts stand alone, which keeps English
    // filler out of foreign letters.
    void docx(const std::string& relative, const Lines& facts, const std::string& author,
              bool pad = true) {
        std::string body;
        const std::string text = pad ? padded(relative, facts) : join(facts);
        for (const std::string& line : split(text))
            body += "<w:p><w:r><w:t>" + xml_escape(line) + "</w:t></w:r></w:p>";
        // The content types part is an empty element, so a reader has to open the other parts by
        // their fixed names.
        write_zip(place(relative),
                  {{"[Content_Types].xml", "<Types/>"},
                   {"word/document.xml", docx_document_xml(body)},
                   {"docProps/core.xml", "<cp:coreProperties><dc:creator>" + xml_escape(author) +
                                             "</dc:creator></cp:coreProperties>"}});
    }
    // Slides take no filler, and their part names count from 1: the four entries of the kickoff
    // deck become slide1.xml to slide4.xml. The number is the only record of their order, since no
    // presentation part lists them.
    void pptx(const std::string& relative, const Lines& slides) {
        std::vector<ZipFixtureEntry> entries;
        for (std::size_t i = 0; i < slides.size(); ++i)
            entries.push_back({"ppt/slides/slide" + std::to_string(i + 1) + ".xml",
                               "<p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" +
                                   xml_escape(slides[i]) +
                                   "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld>"
                                   "</p:sld>"});
        write_zip(place(relative), entries);
    }
    // One row per entry, cells split at "|"; every cell a shared string.
    void xlsx(const std::string& relative, const Lines& rows) {
        // A cell carries the index of its text in strings, taken before the text is added and
        // counted from 0 across rows: "Category|Amount" gets 0 and 1, "Groceries|4200" gets 2 and
        // 3. Equal texts are stored twice rather than merged.
        std::string sheet;
        std::vector<std::string> strings;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            sheet += "<row r=\"" + std::to_string(r + 1) + "\">";
            // An empty cell between two bars is kept, but one after the last bar is dropped by
            // split().
            for (const std::string& cell : split(rows[r], '|')) {
                sheet += "<c t=\"s\"><v>" + std::to_string(strings.size()) + "</v></c>";
                strings.push_back(xml_escape(cell));
            }
            sheet += "</row>";
        }
        write_xlsx(place(relative), {sheet}, strings);
    }
    // Rows and columns count from 0 here, unlike the row numbers written by xlsx(), and both are
    // 16 bits wide, so a sheet can have at most 65,536 rows. In "Heating oil|1450", the second
    // entry of its sheet, the cost lands in row 1, column 1.
    void xls(const std::string& relative, const Lines& rows) {
        XlsSheet sheet{"Sheet1", {}};
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::uint16_t column = 0;
            for (const std::string& cell : split(rows[r], '|'))
                sheet.cells.push_back({static_cast<std::uint16_t>(r), column++, cell});
        }
        write_xls(place(relative), {sheet});
    }
    // odt, ods and odp alike: the facts as paragraphs of content.xml.
    void odf(const std::string& relative, const Lines& facts, bool pad = true) {
        // A bar in a fact is no cell border here: "Title | Author" stays one paragraph, bar
        // included.
        std::string body;
        const std::string text = pad ? padded(relative, facts) : join(facts);
        for (const std::string& line : split(text))
            body += "<text:p>" + xml_escape(line) + "</text:p>";
        // The OpenDocument packaging rules want mimetype as the first entry. Its value names no
        // kind of document, so text, sheet and slides differ in nothing but the file extension.
        write_zip(place(relative),
                  {{"mimetype", "application/vnd.oasis.opendocument", 0, true},
                   {"content.xml", "<office:document-content><office:body>" + body +
                                       "</office:body></office:document-content>"}});
    }
    // Puts the facts and filler of a chapter into a single paragraph. The chapter's own name is
    // hashed with the path, so the chapters of a book get their filler independently. No package
    // file lists them; the numbers in their names give the order.
    void epub(const std::string& relative, const std::vector<Lines>& chapters) {
        std::vector<ZipFixtureEntry> entries = {{"mimetype", "application/epub+zip", 0, true}};
        for (std::size_t i = 0; i < chapters.size(); ++i) {
            const std::string name = "OEBPS/chapter" + std::to_string(i + 1) + ".xhtml";
            entries.push_back({name, "<html><body><p>" +
                                         xml_escape(padded(relative + name, chapters[i])) +
                                         "</p></body></html>"});
        }
        write_zip(place(relative), entries);
    }
    // The image has to exist before metadata can be written into it. EXIF dates have colons in the
    // date part as well, as in 2023:08:14 18:32:10.
    void photo(const std::string& relative, const std::string& camera, const std::string& taken) {
        const fs::path path = place(relative);
        write_plain_image(path);
        write_exif(path, {{"Exif.Image.Model", camera}, {"Exif.Photo.DateTimeOriginal", taken}});
    }
    void image(const std::string& relative) { write_plain_image(place(relative)); }
    // The audio is written first because the tags go into the finished file.
    void song(const std::string& relative, AudioContainer container, const AudioTags& tags) {
        const fs::path path = place(relative);
        write_noise(path, container, 0.2);
        write_tags(path, tags);
    }
    // The title inside the file may differ from the file name; the other values are the same for
    // all videos.
    void video(const std::string& relative, const std::string& title) {
        write_minimal_mp4(place(relative), 95'000, title);
    }

    // The file at `relative` will be `days` old, whatever its path says.
    void age(const std::string& relative, int days) { ages_[root_ / relative] = days; }

    // Spreads the modification times: a file's age in days follows its path,
    // unless it was given one.
    void age_files() const {
        const auto now = fs::file_time_type::clock::now();
        // Walks the files that were written, so an age given to a path that was never written has
        // no effect.
        for (const fs::path& path : written_) {
            // The key is the full path, so age() must spell the file as the writer call did.
            const auto given = ages_.find(path);
            // The hash covers the path below the root, so a root folder with another name does not
            // change the ages. The remainder is 0 to 729 days; a given age is used as it is and
            // has to be zero or more for the cast.
            const auto days = given != ages_.end()
                                  ? static_cast<std::size_t>(given->second)
                                  : stable_hash(path.lexically_relative(root_).string()) % 730;
            // The extra hour puts even a file of age 0 in the past: 0 days gives 1 hour and 700
            // days gives 16,801 hours.
            fs::last_write_time(path, now - std::chrono::hours(24 * days + 1));
        }
    }

  private:
    // Each writer gets its path from here just before it writes, which is what lets age_files()
    // find the file later. Parent folders are made on demand; create_directories does nothing for
    // those that exist and throws when it fails.
    fs::path place(const std::string& relative) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        written_.push_back(path);
        return path;
    }
    // Lines that fit the width of a page (what lies beyond its edge has no text).
    static std::string wrapped(const std::string& text) {
        // Counted in bytes, not in characters, so accented text would wrap a little earlier.
        constexpr std::size_t kWidth = 55;
        std::string out;
        std::size_t line = 0;
        for (const std::string& paragraph : split(text)) {
            for (const std::string& word : split(paragraph, ' ')) {
                // Two spaces in a row leave an empty piece, which would otherwise add a stray
                // space.
                if (word.empty()) continue;
                // The 1 stands for the space: after 50 characters a word of 4 makes 55 and fits,
                // while a word of 5 makes 56 and starts a new line. A word wider than the limit is
                // not cut but gets a line of its own.
                if (line > 0 && line + 1 + word.size() > kWidth) {
                    out += '\n';
                    line = 0;
                } else if (line > 0) {
                    out += ' ';
                    ++line;
                }
                out += word;
                line += word.size();
            }
            out += '\n';
            line = 0;
        }
        return out;
    }
    // Gives the same line layout as padded(), without the filler, so that split() can treat both
    // alike.
    static std::string join(const Lines& lines) {
        std::string out;
        for (const std::string& line : lines) out += line + "\n";
        return out;
    }
    // Keeps empty pieces except one at the end: "Rent|11400" gives two pieces, "a||b" three, "a|"
    // just one and an empty text none. A newline at the end of a text thus makes no empty
    // paragraph.
    static Lines split(const std::string& text, char separator = '\n') {
        Lines parts;
        std::size_t begin = 0;
        for (std::size_t at = text.find(separator); at != std::string::npos;
             at = text.find(separator, begin)) {
            parts.push_back(text.substr(begin, at - begin));
            // Moves past the separator before the loop header searches again from begin; otherwise
            // it would find the same one for ever.
            begin = at + 1;
        }
        if (begin < text.size()) parts.push_back(text.substr(begin));
        return parts;
    }

    fs::path root_;
    std::vector<fs::path> written_;
    // Ages in days by full path; a second call for the same file replaces the first.
    std::map<fs::path, int> ages_;
};

// Household papers in several formats whose subjects touch: the printer, the wireless network and
// the tomatoes each turn up in more than one file of the corpus. Changing a fact here can
// therefore change which file fits a query best.
void write_home_documents(CorpusWriter& w) {
    // The wireless step stands on the second page alone, so finding it takes text from beyond the
    // first page.
    w.pdf("Documents/Home/Printer setup guide.pdf",
          {{"Setting up the LaserJet 4100 printer.",
            "This guide explains how to set up the printer on the home network.",
            "Unpack the printer, remove the orange shipping tape and install the toner "
            "cartridge."},
           {"Connect the printer to the wireless network: hold the WPS button for three seconds.",
            "Print a test page from the control panel to confirm the connection."}});
    // Speaks of the printer but not of setting it up, a near miss beside the guide above.
    w.text("Documents/Home/Printer ink order.txt",
           {"Ordered two black ink cartridges and one colour cartridge for the printer in the "
            "study.",
            "Delivery is expected on Wednesday; the order number is 55-1930."});
    // The word wifi is in the file name alone; the text says wireless network, as does page two of
    // the printer guide.
    w.text("Notes/wifi password.txt",
           {"The wireless network at home is called Lindenhof-5G.",
            "The password for guests is written on the back of the router."});
    // The year is in the name alone, while the policy number and the sums are in the text alone.
    w.pdf("Documents/Home/Home insurance policy 2023.pdf",
          {{"Home insurance policy number HX-44821.",
            "The policy covers water damage, fire, storm and theft up to 250,000 euros.",
            "The annual premium of 612 euros is paid by direct debit.",
            "Claims must be reported within 30 days of the damage."}});
    // The author of this file is also the author of the school play script, so the author alone
    // does not settle which is meant. The rent of 950 euros a month agrees with the 11,400 in the
    // budget sheet (950 times 12), so the two should change together.
    w.docx("Documents/Home/Lease agreement.docx",
           {"Residential lease agreement between Greta Hansen (landlord) and Paul Meyer (tenant) "
            "for the apartment at Lindenstrasse 12.",
            "The monthly rent is 950 euros, due on the first day of each month.",
            "The security deposit equals three months of rent.",
            "Terms of the lease: pets are allowed with written consent, and the tenant must give "
            "three months notice before moving out."},
           "Greta Hansen");
    // The word garden is missing from the text, so the name has to supply the subject; tomatoes
    // and basil come back in the soup recipe.
    w.odf("Documents/Home/Garden plan.odt",
          {"Plant tomatoes, basil and courgettes in the raised bed along the south fence.",
           "Water every evening in July; the compost heap goes behind the shed."});
    w.odf("Documents/Home/Reading list.ods",
          {"Title | Author", "The Left Hand of Darkness | Ursula K. Le Guin",
           "Middlemarch | George Eliot", "The Remains of the Day | Kazuo Ishiguro"});
    // The error code is in the text alone, so a match on the name cannot find it.
    w.pdf("Documents/Home/Dishwasher manual.pdf",
          {{"Bosch dishwasher SMS46 user manual.",
            "If the error code E15 appears, the base pan has detected water: unplug the machine "
            "and tilt it gently to drain the leak.",
            "Clean the filter at the bottom of the tub once a month."}});
    w.text("Documents/Home/Moving checklist.md",
           {"# Moving checklist", "Book the moving van for 28 September.",
            "Cancel the electricity contract and register at the new town hall.",
            "Pack the kitchen last and label every box by room."});
    // The same car appears in the garage appointment mail, there with an inspection date and here
    // with the mileage of past and due work.
    w.pdf("Documents/Car/Service history.pdf",
          {{"Service history of the Volkswagen Golf, registration M-PL 2231.",
            "Oil change and brake pads replaced at 60,000 kilometres.",
            "The timing belt is due at 120,000 kilometres."}});
    w.text("Documents/Health/Vaccination record.txt",
           {"Vaccination record for Lena Meyer.",
            "Tetanus booster given in March 2021; the next booster is due in 2031.",
            "Measles, mumps and rubella: two doses completed."});
    w.pdf("Documents/School/Lena report card 2023.pdf",
          {{"School report for Lena Meyer, year four.",
            "Mathematics: very good. German: good. Music: excellent.",
            "Lena is attentive in class and helps her classmates."}});
}

// Mixes tables, which xlsx() and xls() write without filler, with padded reports, notes and books.
// Several texts use a word for a kind of file in another sense, such as code, script and image, so
// the word alone does not settle the type.
void write_finance_and_work(CorpusWriter& w) {
    // Seven rows of two cells make 14 shared strings, numbered 0 to 13 row by row.
    w.xlsx("Documents/Finance/Budget 2024.xlsx",
           {"Category|Amount", "Groceries|4200", "Rent|11400", "Electricity|960",
            "Car insurance|720", "Holidays|2500", "Savings|6000"});
    w.xls("Documents/Finance/Household expenses 2019.xls",
          {"Item|Cost", "Heating oil|1450", "Water bill|380", "Internet provider|420",
           "Chimney sweep|95"});
    // text() adds its filler after the last record, so the table is followed by a line of prose.
    w.text("Documents/Finance/bank_statement_march.csv",
           {"Date,Description,Amount", "2024-03-02,Coffee Corner,-4.20",
            "2024-03-05,Deutsche Bahn ticket Munich Hamburg,-89.90",
            "2024-03-28,Salary ACME GmbH,3120.00"});
    w.pdf("Documents/Finance/Tax return 2022.pdf",
          {{"Income tax return 2022 for Paul and Greta Meyer.",
            "Deductible expenses: home office, commuting allowance, donations to the animal "
            "shelter.",
            "The refund of 1,240 euros was paid in August 2023."}});
    // The text spells out third quarter, and the short form Q3 is in the name alone. The author is
    // also the sender of the contract draft mail.
    w.docx("Documents/Work/Quarterly report Q3.docx",
           {"Quarterly report for the third quarter.",
            "Revenue grew by 12 percent to 4.1 million euros, driven by the new subscription "
            "plans.",
            "Churn fell to 2.3 percent. Next quarter we focus on the enterprise segment."},
           "Maria Lopez");
    w.pptx("Documents/Work/Project kickoff.pptx",
           {"Project Falcon kickoff", "Goals: migrate the billing system to the cloud by June",
            "Team: Anna, Jonas and Priya", "Risks: data migration and vendor lock-in"});
    // Lisbon and the day in May match the flight mail, and Lisbon with harbour returns in the June
    // minutes, so the place names alone lead to several files.
    w.odf("Documents/Work/Team offsite.odp",
          {"Team offsite in Lisbon, 14 to 16 May.",
           "Agenda: roadmap review, a hike in Sintra and dinner at the harbour."});
    // Goes through raw() because filler after the end of the document environment would not belong
    // to the thesis. The compiler joins adjacent literals, so a sentence may run across two of
    // them without a break.
    w.raw("Documents/Work/thesis/thesis.tex",
          "\\documentclass{article}\n\\begin{document}\n\\section{Introduction}\n"
          "This thesis studies the thermal conductivity of graphene composites.\n"
          "Earlier measurements disagree by a factor of two.\n\\section{Method}\n"
          "Samples were heated with a laser flash apparatus and the diffusivity was recorded.\n"
          "\\section{Results}\nThe conductivity rises with the graphene fraction up to five "
          "percent.\n\\end{document}\n");
    // Code means rules of behaviour here, while the Code folder and the note on server maintenance
    // use it for programs.
    w.docx("Documents/Work/Code of conduct.docx",
           {"Our code of conduct.",
            "Treat colleagues with respect, report harassment to the people team, and never share "
            "customer data outside the company."},
           "People Team");
    // A script in the sense of the stage, beside the shell and Python scripts in the Code folder.
    w.docx("Documents/Letters/Script for the school play.docx",
           {"Script for the school play The Brave Little Tailor.",
            "Scene one: the tailor swats seven flies with one blow and stitches a belt.",
            "Scene two: the giant challenges the tailor to squeeze water from a stone."},
           "Greta Hansen");
    w.text("Notes/meeting notes 2024-03-12.md",
           {"# Meeting notes", "Attendees: Anna, Jonas, Priya.",
            "Decisions: move the release to April and hire a second designer.",
            "Action items: Jonas prepares the hiring plan."});
    w.text("Notes/memo to the team.txt",
           {"Memo to all staff: the office will be closed on Friday for the electrical "
            "inspection.",
            "Please take your laptops home on Thursday evening."});
    // A text file about video: the name starts with the word, but the file is none.
    w.text("Notes/Video conversion notes.txt",
           {"Notes on converting the camcorder footage from the wedding.",
            "Use ffmpeg with the H.264 codec at crf 23 and keep the original audio track."});
    // The family web page and its build copy name the lemon cake recipe as well; this is the file
    // with the recipe itself.
    w.text("Notes/Lemon cake recipe.md",
           {"# Lemon cake",
            "Beat 200 g butter with 180 g sugar, add four eggs and the zest of "
            "two lemons.",
            "Bake for 50 minutes at 170 degrees and pour the lemon syrup over the warm cake."});
    // The word recipe appears in neither the name nor the text, so just the ingredients and steps
    // show what this is.
    w.text("Notes/Tomato soup.txt",
           {"Roast the tomatoes with garlic and onions, then blend with vegetable stock.",
            "A spoon of cream and fresh basil on top."});
    // The storm and the rescue are in the second chapter alone, so they are found only if the
    // reader goes past chapter1.xhtml.
    w.epub("Books/The Lighthouse Keeper.epub",
           {{"The lighthouse keeper climbed the spiral staircase every night to light the lamp.",
             "Ships passed the rocks safely while the old man kept watch."},
            {"A storm wrecked the fishing boat near the northern cliffs.",
             "The keeper rowed out at dawn and pulled two sailors from the sea."}});
    // Printer, set, type and image occur here in a story, none of them about a device or a file.
    w.epub("Books/The Printer's Daughter.epub",
           {{"In a small town by the river, a girl grew up among the presses of her father's "
             "workshop.",
             "She learned to set type before she could read, and she kept an image of the town "
             "in her memory long after she had left it."}});
    // The name is made of common words that the printer guide uses too, while the text is about a
    // stove.
    w.pdf("Downloads/how-to-guide.pdf",
          {{"A generic guide for the camping stove: attach the gas canister, open the valve and "
            "light the burner with a match."}});
    // The name says nothing of the content, so only the text can lead here.
    w.text("Downloads/New File (2).txt", {"Shopping: batteries, light bulbs, a new doormat."});
    // Tent is also in the name of the camping video; here it stands beside a price.
    w.xlsx("Documents/Finance/Outdoor gear.xlsx",
           {"Item|Price", "Two-person tent|320", "Titanium kayak paddle|240", "Sleeping bag|180"});
    // The only file that holds all three words is short; longer files hold one each.
    w.raw("Notes/minutes 3 June.txt",
          "Minutes: the committee of the Lisbon harbour met on "
          "Monday about the new moorings.\n");
    // Committee occurs six times in these facts and once in the short minutes above, so counting
    // that word alone favours this longer file.
    w.docx("Documents/Work/Committee handbook.docx",
           {"How the works committee is run.",
            "The committee meets every month; the committee chair sets the agenda.",
            "Members of the committee serve two years, and the committee reports to the board.",
            "Any employee may write to the committee."},
           "People Team");
    // Words that name file types in passing, where other files of that type
    // hold a word of the question too.
    w.text("Notes/Server maintenance.txt",
           {"The maintainer scripts of the home server run every night at two.",
            "The source code of the family website is kept in a private repository on the NAS.",
            "The program that makes the nightly backups mails a report when it fails."});
    w.text("Downloads/file_1234.txt", {"Temporary download of the train timetable for the "
                                       "summer holidays."});
}

// None of these files gets English filler: docx() and odf() are called with pad off, and raw() and
// xlsx() add none. A new entry has to do the same, or its language would be mixed. Names and texts
// are meant as UTF-8, so this source has to be saved that way.
void write_foreign_documents(CorpusWriter& w) {
    // Each string becomes a paragraph, the signature being the last; the signer is also the author
    // in the properties.
    w.docx("Documents/Letters/Kündigung Fitnessstudio.docx",
           {"Sehr geehrte Damen und Herren,",
            "hiermit kündige ich meinen Vertrag mit dem Fitnessstudio zum nächstmöglichen "
            "Termin.",
            "Bitte bestätigen Sie mir die Kündigung schriftlich.", "Mit freundlichen Grüßen",
            "Paul Meyer"},
           "Paul Meyer", false);
    w.raw("Notes/Recette tarte aux pommes.txt",
          "Recette de la tarte aux pommes de ma grand-mère.\nÉplucher six pommes, préparer la "
          "pâte brisée et cuire quarante minutes à 180 degrés.\nServir tiède avec de la crème "
          "fraîche.\n");
    // The first line repeats the words of the name except the year, which the text leaves out.
    w.raw("Documents/Work/Informe anual 2023.txt",
          "Informe anual de la fundación.\nLos ingresos aumentaron un ocho por ciento.\nEl "
          "proyecto de agua potable en Cusco terminó en octubre.\n");
    w.raw("Notes/Appunti viaggio Toscana.md",
          "Appunti per il viaggio in Toscana.\nVisitare Siena, San Gimignano e le cantine del "
          "Chianti.\nPrenotare l'agriturismo vicino a Montalcino.\n");
    // The noun in the file name does not occur in the text, which has only the verb recomendar.
    w.odf("Documents/Letters/Carta de recomendação.odt",
          {"Venho por meio desta recomendar a Ana Souza para a vaga de engenheira de software.",
           "Ela trabalhou conosco durante quatro anos."},
          false);
    // The dotless i of Turkish is a letter of its own in Unicode, so a step that strips accents
    // leaves it as it is.
    w.raw("Notes/Toplantı notları.txt",
          "Toplantı notları.\nBütçe planı onaylandı.\nYeni ofise taşınma mart ayında "
          "yapılacak.\n");
    // Rent and due day are given as in the English lease, but with other values: 2500 and the
    // tenth day.
    w.docx("Documents/Letters/Umowa najmu.docx",
           {"Umowa najmu mieszkania przy ulicy Kwiatowej.",
            "Czynsz wynosi 2500 złotych miesięcznie i jest płatny do dziesiątego dnia miesiąca."},
           "Jan Kowalski", false);
    // Four rows of two cells give the shared strings 0 to 7; xml_escape() passes the Cyrillic
    // bytes through.
    w.xlsx("Documents/Finance/Таблица расходов.xlsx",
           {"Статья|Сумма", "Расходы на продукты|18000", "Аренда квартиры|45000",
            "Коммунальные услуги|6200"});
    // Many people type е for ё, the letter found in the first word of both the name and the text.
    w.raw("Notes/Отчёт о поездке.txt",
          "Отчёт о командировке в Казань.\nВстреча с партнёрами и посещение завода.\n");
    // Japanese puts no spaces between words, so splitting this text at white space yields whole
    // lines.
    w.raw("Notes/会議メモ.txt",
          "会議メモ\n議題：新製品の発売日、予算の見直し。\n決定：発売は四月に延期。\n");
    // The author is in the properties alone, so the three paragraphs do not give the name away.
    w.docx("Documents/Work/项目计划.docx",
           {"项目计划", "第一阶段：需求分析。", "第二阶段：系统设计。"}, "李明", false);
    w.raw("Notes/장보기 목록.txt", "장보기 목록\n우유, 계란, 사과, 빵\n");
}

// The header lines already end in CRLF, so one more CRLF makes the empty line that closes the
// headers. Without it the body would be read as further headers.
std::string mail(const std::string& headers, const std::string& body) {
    return headers + "\r\n" + body;
}

// Values go in as they are: a sender or subject outside ASCII has to be handed over as an encoded
// word. The content argument holds whole header lines, and the last must end in CRLF because
// mail() relies on it.
std::string headers(const std::string& from, const std::string& subject, const std::string& date,
                    const std::string& content) {
    return "From: " + from + "\r\nTo: Paul Meyer <paul@example.org>\r\nSubject: " + subject +
           "\r\nDate: " + date + "\r\nMIME-Version: 1.0\r\n" + content;
}

// Each message stores its body in another way, so many words can be found only after the transfer
// encoding and the character set are undone. All go through raw(), as filler would end up behind
// the encoded body.
void write_mail(CorpusWriter& w) {
    // The plain case: ASCII without encoding, so the stored bytes and the text to read are the
    // same.
    w.raw("Mail/Invoice from Anna Berger.eml",
          mail(headers("Anna Berger <anna.berger@example.com>",
                       "Invoice 2024-117 for the kitchen renovation",
                       "Mon, 4 Mar 2024 09:12:00 +0100",
                       "Content-Type: text/plain; charset=us-ascii\r\n"
                       "Content-Transfer-Encoding: 7bit\r\n"),
               "Hello Paul,\r\n\r\nplease find the invoice for the kitchen renovation below.\r\n"
               "The total is 8,450 euros, payable within 14 days.\r\n\r\nAnna\r\n"));
    // An equals sign at the end of a line is a soft break that decoding removes, so restaur and
    // ant join to restaurant, and reserva and tion to reservation. A sequence such as =C3=BC is
    // the two UTF-8 bytes of one letter, here ü.
    w.raw("Mail/Re Dinner on Saturday.eml",
          mail(headers("Jonas Weber <jonas@example.net>", "Re: Dinner on Saturday",
                       "Thu, 9 May 2024 18:40:00 +0200",
                       "Content-Type: text/plain; charset=utf-8\r\n"
                       "Content-Transfer-Encoding: quoted-printable\r\n"),
               "I booked a table at the Greek restaur=\r\nant near the river for Saturday at "
               "eight.=\r\n The reserva=\r\ntion is under my name, we are six people.=\r\n"
               "Gr=C3=BC=C3=9Fe, Jonas\r\n"));
    // The body cannot be read in the stored file; the booking reference appears only after the
    // base64 is undone.
    w.raw("Mail/Flight booking confirmation.eml",
          mail(headers("Lufthansa <no-reply@example.com>", "Your booking confirmation",
                       "Tue, 2 Apr 2024 07:00:00 +0000",
                       "Content-Type: text/plain; charset=utf-8\r\n"
                       "Content-Transfer-Encoding: base64\r\n"),
               base64_lines("Your flight LH 1234 from Munich to Lisbon on 14 May is confirmed.\n"
                            "Booking reference QX7PLM, seat 14C, one checked bag.\n")));
    // The subject is an encoded word in base64 and the file name carries just a number, so the
    // subject must be decoded to be found. The body is UTF-8 stored as it is.
    w.raw("Mail/mail_0412.eml",
          mail(headers("Greta Hansen <greta@example.de>",
                       "=?UTF-8?B?w5xiZXJnYWJlIGRlciBXb2hudW5nc3NjaGzDvHNzZWw=?=",
                       "Fri, 12 Apr 2024 10:00:00 +0200",
                       "Content-Type: text/plain; charset=utf-8\r\n"
                       "Content-Transfer-Encoding: 8bit\r\n"),
               "Hallo Paul,\r\ndie Übergabe der Wohnungsschlüssel ist am Montag um zehn Uhr.\r\n"
               "Bitte bring den Zählerstand mit.\r\n"));
    // The body has single Latin-1 bytes, E9 for é and E0 for à, which are not valid UTF-8 here, so
    // the charset header has to be obeyed. A C++ hex escape takes in all hex digits that follow
    // it; here each is followed by a space or a letter past f, and an edit must keep that or split
    // the literal.
    w.raw("Mail/mail_0519.eml",
          mail(headers("=?ISO-8859-1?Q?Am=E9lie_Durand?= <amelie@example.fr>",
                       "=?ISO-8859-1?Q?R=E9union_du_comit=E9?=", "Sun, 19 May 2024 20:15:00 +0200",
                       "Content-Type: text/plain; charset=iso-8859-1\r\n"
                       "Content-Transfer-Encoding: 8bit\r\n"),
               "Bonjour,\r\nla r\xE9union du comit\xE9 des f\xEAtes aura lieu jeudi \xE0 "
               "dix-neuf heures \xE0 la mairie.\r\n"));
    // Several layers to undo: a soft break that splits Community, =3D for an equals sign, and then
    // HTML with entities for some spaces. The style block holds text that is not shown on the
    // page.
    w.raw("Mail/Newsletter September.eml",
          mail(headers("Community Garden <news@example.org>", "Newsletter September",
                       "Sun, 1 Sep 2024 08:00:00 +0200",
                       "Content-Type: text/html; charset=utf-8\r\n"
                       "Content-Transfer-Encoding: quoted-printable\r\n"),
               "<html><head><style>.h{color:#2a6}</style></head><body><h1 class=3D\"h\">Commu=\r\n"
               "nity garden newsletter</h1><p>The harvest&nbsp;festival takes place on=\r\n"
               " 21&nbsp;September. Bring pumpkins and apple pie for the bake sale.</p>=\r\n"
               "</body></html>\r\n"));
    // An outer part holds a pair of alternatives and an attachment. base64_lines() ends in CRLF,
    // so the boundary after it starts a line of its own, as multipart needs. The clause on
    // liability is in the plain alternative alone. The word zeppelin is in the attachment bytes
    // and nowhere else, so a hit on it shows that the attachment was read as text.
    w.raw("Mail/Contract draft.eml",
          mail(headers("Maria Lopez <maria.lopez@example.com>", "Contract draft for review",
                       "Wed, 15 May 2024 16:30:00 +0200",
                       "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"),
               "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
               "--inner\r\nContent-Type: text/plain; charset=utf-8\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" +
                   base64_lines("Please review the supplier contract draft before Thursday.\n"
                                "Clause 7 on liability still needs the lawyer's approval.\n") +
                   "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                   "<p>Please review the supplier contract draft before Thursday.</p>\r\n"
                   "--inner--\r\n--outer\r\nContent-Type: application/pdf; name=\"draft.pdf\"\r\n"
                   "Content-Disposition: attachment; filename=\"draft.pdf\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n" +
                   base64_lines("%PDF-1.4 zeppelin warehouse attachment bytes") + "--outer--\r\n"));
    // The bytes 93 and 94 are curly quotes in windows-1252 but control characters in ISO-8859-1,
    // so the two must not be mixed up. The break between the sentences is the encoded =0D=0A,
    // which decoding keeps, unlike a soft break.
    w.raw("Mail/Garage appointment.eml",
          mail(headers("Autohaus Schmid <service@example.de>", "Your service appointment",
                       "Mon, 27 May 2024 11:00:00 +0200",
                       "Content-Type: text/plain; charset=windows-1252\r\n"
                       "Content-Transfer-Encoding: quoted-printable\r\n"),
               "Your Golf is booked for the annual inspection on 3 June at 8:00.=0D=0A"
               "Please leave the key in the =93key box=94 if you arrive early.\r\n"));
}

// Files that hold exactly what a query asks for beside files that beat them
// on everything but that: newer files holding some of its words, names
// holding a common word of it, type words said in passing.
void write_literal_answers(CorpusWriter& w) {
    // Writes a note and fixes its age under the same path, which age_files() needs to match the
    // two. The order of the calls does not matter, since ages are applied at the end.
    const auto aged_text = [&](const std::string& relative, const Lines& facts, int days) {
        w.text(relative, facts);
        w.age(relative, days);
    };
    // The only file with every word is old; new notes hold one word each.
    aged_text("Documents/Work/Spending notes.txt",
              {"Notes from the quarterly review of the budget: travel costs were above plan "
               "and postage below it."},
              700);
    // The six notes from here on are 0 to 5 days old against 700 days for the answer, so sorting
    // by date alone would put the answer last among them.
    aged_text("Notes/Party budget.txt",
              {"Budget for the street party in June: drinks, bread and paper plates."}, 1);
    aged_text("Notes/Kettle review.txt",
              {"Review of the new kettle: it boils quickly and the lid closes well."}, 2);
    aged_text("Notes/School trip budget.txt",
              {"The school trip budget covers the bus and the entry fees of the zoo."}, 0);
    aged_text("Notes/Film night review.txt",
              {"Review of the films we watched at the film night with the neighbours."}, 3);
    aged_text("Notes/Bicycle budget.txt", {"Budget for a new bicycle: frame, lights and a lock."},
              5);
    aged_text("Notes/Review with my manager.txt",
              {"Topics for the review with my manager on Thursday."}, 0);
    // A rare code or name in one text; common words in new files' names.
    w.raw("Mail/mail_0623.eml",
          mail(headers("Reederei Nord <booking@example.de>", "Your reservation",
                       "Mon, 3 Jun 2024 08:00:00 +0200",
                       "Content-Type: text/plain; charset=utf-8\r\n"),
               "Your car is booked for the crossing to Helgoland on 3 July under the "
               "reservation code QX7TZP9.\r\n"));
    // raw() fixes no age, so it is set here. The reservation code is in the body alone, and the
    // flight mail's booking reference starts with the same three characters, so a match has to
    // cover the whole code.
    w.age("Mail/mail_0623.eml", 400);
    // Ferry is in the name and three times in the facts, while the mail above speaks of a crossing
    // and does not use the word.
    aged_text("Documents/Travel/Ferry plan.txt",
              {"Ferry from Cuxhaven at nine, the ferry back at six.", "Ferry tickets at the pier."},
              1);
    w.docx("Documents/Travel/Ferry plan (2).docx",
           {"The ferry leaves from pier four; the last ferry is at seven."}, "Paul Meyer");
    w.age("Documents/Travel/Ferry plan (2).docx", 2);
    aged_text("Notes/Island trip.md", {"Take the early ferry and borrow bikes on the island."}, 0);
    // The rare surname is in the text alone; the file name gives only a number.
    w.odf("Documents/Letters/letter_2211.odt",
          {"Dear Mr Thorvaldsen, thank you for the sailing trip around the bay."});
    // Repeats the path of the call above; a misspelt one would be ignored without an error, and
    // the age would come from the hash instead.
    w.age("Documents/Letters/letter_2211.odt", 380);
    // The serial number is what sets this file apart: warranty is also the subject of the two
    // newer files below, whose names hold the word while this name does not.
    aged_text("Documents/Home/receipt_8812.txt",
              {"Cordless drill, serial number DX4411KL, two years of warranty."}, 600);
    w.pdf("Documents/Home/Warranty card.pdf",
          {{"Warranty card of the washing machine: five years of warranty."}});
    w.age("Documents/Home/Warranty card.pdf", 3);
    aged_text("Notes/Warranty notes.txt", {"Warranty of the fridge ends in May."}, 1);
    // Contract and garden also occur elsewhere, in the contract mail and the garden newsletter;
    // the surname occurs only here.
    aged_text("Documents/Letters/letter_0917.txt",
              {"Dear Ms Okafor, please find the signed contract for the garden shed attached."},
              650);
    // A type word in passing, where files of the type and of another type
    // hold the other words alike.
    w.pdf("Documents/Finance/nordlicht_0311.pdf",
          {{"Nordlicht invoice 0311 for the new skylight in the attic."}});
    // Just ten days younger than the text file below, so age hardly tells the two invoices apart;
    // the number and the format do.
    w.age("Documents/Finance/nordlicht_0311.pdf", 320);
    aged_text("Documents/Finance/nordlicht_0402.txt",
              {"Nordlicht invoice 0402 for the skylight blinds."}, 330);
    // A quoted sentence of an old note; new notes hold its words apart.
    aged_text("Notes/House sitting.txt",
              {"For the neighbours: the spare key is under the blue flowerpot by the back door."},
              650);
    // Has the spare key but no flowerpot, and the next note has the flowerpot but no key, so only
    // the old note holds the sentence whole.
    aged_text("Notes/Key cutting.txt",
              {"Key cutting shop: a spare key for the bike lock and one for the shed."}, 2);
    aged_text("Notes/Balcony plants.txt", {"A blue flowerpot for the mint on the balcony."}, 1);
}

// The sound and pictures carry no facts, so these files are told apart by path, tags, camera, date
// and title. Their modification times still follow the path: that of a photo has nothing to do
// with the date in its EXIF data.
void write_media(CorpusWriter& w) {
    // Takes the strings by value and moves them into the tags. The path is passed separately, so a
    // title can differ from the file name, as it does for the roof recording.
    const auto song = [&](const std::string& path, AudioContainer container, std::string title,
                          std::string artist, std::string album, unsigned year) {
        w.song(path, container,
               {.title = std::move(title),
                .artist = std::move(artist),
                .album = std::move(album),
                .year = year});
    };
    using C = AudioContainer;
    // Many of the titles are built from short common words such as to, the, how and up, which
    // people type in questions as well, so a match on those alone would bring up music.
    song("Music/The Harbour Lights/Walking to the Sea.ogg", C::ogg, "Walking to the Sea",
         "The Harbour Lights", "Coastal Roads", 2019);
    song("Music/The Harbour Lights/Set Me Free.ogg", C::ogg, "Set Me Free", "The Harbour Lights",
         "Coastal Roads", 2019);
    song("Music/The Harbour Lights/Back to the Start.flac", C::flac, "Back to the Start",
         "The Harbour Lights", "Coastal Roads", 2019);
    song("Music/Nora Vale/How to Save a Day.wav", C::wav, "How to Save a Day", "Nora Vale",
         "Paper Boats", 2021);
    // From here on several titles contain words for documents, namely File, Letter, Notes, Report
    // and Code, though the files are songs.
    song("Music/Nora Vale/The File Cabinet Blues.flac", C::flac, "The File Cabinet Blues",
         "Nora Vale", "Paper Boats", 2021);
    song("Music/Nora Vale/Up and Away.ogg", C::ogg, "Up and Away", "Nora Vale", "Paper Boats",
         2021);
    song("Music/Misc/A Letter to Home.wav", C::wav, "A Letter to Home", "Orchard Lane", "Postcards",
         2017);
    song("Music/Misc/Notes from the Road.ogg", C::ogg, "Notes from the Road", "Orchard Lane",
         "Postcards", 2017);
    song("Music/Misc/Report from the Front.wav", C::wav, "Report from the Front", "Iron Kettle",
         "Dispatches", 2015);
    song("Music/Misc/The Code.flac", C::flac, "The Code", "Iron Kettle", "Dispatches", 2015);
    // The one recording outside the Music folder. The tag adds attic, which the name lacks and
    // which also occurs in the skylight invoice.
    song("Recordings/Roof leak.ogg", C::ogg, "Voice memo: the leaking roof above the attic",
         "Paul Meyer", "Voice memos", 2024);

    // Two photos by one camera on successive days and a third by another camera the day after, so
    // within this folder the camera has to tell them apart.
    w.photo("Pictures/2023 Holiday/IMG_2041.jpg", "Canon EOS R5", "2023:08:14 18:32:10");
    w.photo("Pictures/2023 Holiday/IMG_2042.jpg", "Canon EOS R5", "2023:08:15 09:05:44");
    w.photo("Pictures/2023 Holiday/DSC_0107.jpg", "Nikon Z6", "2023:08:16 12:20:00");
    // The year is in the EXIF date alone, since neither the name nor the folder gives it.
    w.photo("Pictures/Family/Grandma birthday cake.jpg", "iPhone 13 Pro", "2022:11:03 15:45:00");
    w.photo("Pictures/Phone photos/IMG_3001.jpg", "Pixel 7", "2024:02:10 08:00:00");
    w.photo("Pictures/Phone photos/IMG_3002.jpg", "Pixel 7", "2024:02:11 08:00:00");
    // Four names that differ only in the time of day, so a query without a time fits them all
    // equally.
    for (const char* time : {"10.15.22", "10.16.40", "10.18.03", "10.19.57"})
        w.image(std::string("Pictures/Screenshots/Screenshot 2024-03-01 at ") + time + ".png");
    // Neither this image nor the next carries EXIF data; the words scan and logo stand in the path
    // alone.
    w.image("Pictures/Scans/passport scan.tif");
    w.image("Pictures/Logo draft.gif");

    // Name and title share only the birthday: the year is in the name and the child's age in the
    // title, so both have to be read.
    w.video("Videos/Birthday party 2022.mp4", "Lena's seventh birthday");
    // Name and title have no word in common, so a search for bike repair depends on the title.
    w.video("Videos/How to fix a flat tire.mp4", "Bike repair at home");
    w.video("Videos/Set up the tent.mp4", "Camping in the Alps");
}

// Everything goes through raw() so that no English filler follows the code. The last four files
// lie in folders that in_noise_folder() names and repeat words of other files, so a hit in one of
// them shows that such a folder was searched.
void write_code(CorpusWriter& w) {
    // Only the written newline escapes break lines in the file; the ends of the literals do not,
    // so TARGET and its value land on one line.
    w.raw("Code/backup-tools/backup_photos.py",
          "#!/usr/bin/env python3\n\"\"\"Back up the photo library to the external drive with "
          "rsync.\"\"\"\nimport subprocess\n\nSOURCE = '/home/paul/Pictures'\nTARGET = "
          "'/media/external/backup'\n\n\ndef backup_library(source=SOURCE, target=TARGET):\n"
          "    \"\"\"Mirror the library, deleting files removed at the source.\"\"\"\n"
          "    subprocess.run(['rsync', '-a', '--delete', source, target], check=True)\n\n\n"
          "if __name__ == '__main__':\n    backup_library()\n");
    // Maintainer, backup and nightly also occur in the note on server maintenance, so prose and
    // code compete for the same words.
    w.raw("Code/backup-tools/install.sh",
          "#!/bin/sh\n# Maintainer: Paul Meyer\n# Installs the backup tools and their nightly "
          "cron entry.\ncp backup_photos.py rotate_logs.sh /usr/local/bin/\n");
    // The doubled backslash leaves one in the file, where the shell needs it to pass the semicolon
    // on to find.
    w.raw("Code/backup-tools/rotate_logs.sh",
          "#!/bin/sh\n# Compress log files older than a week and delete those older than a "
          "month.\nfind /var/log/backup -name '*.log' -mtime +7 -exec gzip {} \\;\nfind "
          "/var/log/backup -name '*.gz' -mtime +30 -delete\n");
    w.raw("Code/scraper/download_videos.py",
          "\"\"\"Download the videos of a playlist and convert them to mp3 audio.\"\"\"\nimport "
          "yt_helpers\n\n\ndef convert_playlist(url):\n    for video in yt_helpers.list(url):\n"
          "        yt_helpers.to_mp3(video)\n");
    w.raw("Code/scraper/weather.js",
          "// Fetches the weather forecast for Munich and prints tomorrow's temperature.\n"
          "async function forecast(city) {\n  const response = await fetch(`/api/weather?city=${"
          "city}`);\n  const data = await response.json();\n  console.log(data.tomorrow.max);\n"
          "}\nforecast('Munich');\n");
    // Only mentions the recipe and the garden photos; the build copy below repeats that sentence
    // word for word.
    w.raw("Code/website/index.html",
          "<!doctype html><html><head><title>Meyer family</title></head><body><h1>Welcome to our "
          "family page</h1><p>Photos of the garden and the lemon cake recipe.</p></body></html>\n");
    // Printer, budget, invoice and insurance are mere property names here. The file lies in no
    // noise folder, so in_noise_folder() does not rule it out.
    w.raw("Code/website/assets/app.min.js",
          "function a(b){return b.printer||b.budget||b.invoice}var c={setup:1,printer:2,"
          "budget:3,invoice:4,insurance:5};");
    // Noise folders: the same words as the questions, where a search must not look.
    w.raw("Code/website/node_modules/printer-lib/README.md",
          "How to set up the printer with this library. Invoice budget insurance lease.\n");
    // Joins the sentence of the web page with words of the printer guide, so it would match both
    // subjects if the folder were searched.
    w.raw("Code/website/build/index.html",
          "<p>Photos of the garden and the lemon cake recipe. How to set up the printer.</p>\n");
    // The folder is matched by its name; in_noise_folder() has no rule for hidden folders in
    // general.
    w.raw("Code/.git/COMMIT_EDITMSG", "Fix the printer setup guide link and the budget page\n");
    w.raw("Code/scraper/__pycache__/weather.cpython-311.py",
          "# compiled weather forecast Munich printer budget\n");
}

}  // namespace

// Fills root with the whole home folder. One writer serves all groups, because it collects the
// paths and ages that the last step works from; the groups write separate files and could run in
// another order.
void write_retrieval_corpus(const fs::path& root) {
    CorpusWriter writer(root);
    write_home_documents(writer);
    write_finance_and_work(writer);
    write_foreign_documents(writer);
    write_mail(writer);
    write_literal_answers(writer);
    write_media(writer);
    write_code(writer);
    // Has to come last: writing a file sets its modification time to the present, so one written
    // later would keep that time instead of its age.
    writer.age_files();
}

// Compares each part of the path as a whole and with case, so Code/website/build/index.html counts
// and a folder called builds does not. The path should be relative to the corpus root, or a folder
// named build above it would mark every file.
bool in_noise_folder(const fs::path& relative) {
    for (const fs::path& part : relative) {
        // The last part is compared as well, so a file named build counts too; an empty path has
        // no parts and gives false.
        if (part == ".git" || part == "node_modules" || part == "build" || part == "__pycache__")
            return true;
    }
    return false;
}

}  // namespace app_lib::test::retrieval
