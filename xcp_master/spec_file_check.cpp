#include "xcp_master/spec_file_check.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

namespace xcptask {
namespace {

// The reader's limits: a line of at most 1023 characters, at most four words of a line are
// taken, a variable name of at most 79 characters.
constexpr size_t kLineLimit = 1023;
constexpr size_t kMaxWords = 4;
constexpr size_t kVarNameLimit = 79;
constexpr const char* kWordSeparators = " \t\r\n,";

const std::array<std::string, 4> kValueSections = {"@REG_NAME", "@XCP_SERVER", "@A2L_FILE",
                                                   "@A2L_FILEPATH"};

std::string listKeyword(int index) { return "@LIST" + std::to_string(index + 1); }

std::vector<std::string> readLines(std::istream& in) {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kLineLimit) line.resize(kLineLimit);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

struct Words {
    std::vector<std::string> kept;  // the first four
    size_t count = 0;               // all of them
};

Words wordsOf(const std::string& line) {
    Words words;
    size_t at = 0;
    for (;;) {
        at = line.find_first_not_of(kWordSeparators, at);
        if (at == std::string::npos) break;
        const size_t end = std::min(line.find_first_of(kWordSeparators, at), line.size());
        if (words.kept.size() < kMaxWords) words.kept.push_back(line.substr(at, end - at));
        ++words.count;
        at = end;
    }
    return words;
}

// The keyword of a section line: its first word (after blanks and tabs, up to a blank or a tab)
// when that begins with "@".
std::optional<std::string> keywordOf(const std::string& line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] != '@') return std::nullopt;
    const size_t end = std::min(line.find_first_of(" \t", start), line.size());
    return line.substr(start, end - start);
}

bool isKnownKeyword(const std::string& word) {
    if (std::find(kValueSections.begin(), kValueSections.end(), word) != kValueSections.end())
        return true;
    for (int i = 0; i < kSpecLists; ++i) {
        if (word == listKeyword(i)) return true;
    }
    return false;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "@LIST" followed by a number: which one; 0 otherwise.
int listNumberOf(const std::string& upperWord) {
    if (upperWord.rfind("@LIST", 0) != 0 || upperWord.size() == 5) return 0;
    int n = 0;
    for (size_t i = 5; i < upperWord.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(upperWord[i])) || n > 100000) return 0;
        n = n * 10 + (upperWord[i] - '0');
    }
    return n;
}

std::string quoted(const std::string& line) {
    const size_t start = line.find_first_not_of(" \t");
    const size_t end = line.find_last_not_of(" \t");
    return "\"" + (start == std::string::npos ? "" : line.substr(start, end - start + 1)) + "\"";
}

std::string words(size_t n) { return std::to_string(n) + (n == 1 ? " word" : " words"); }

class Checker {
public:
    Checker(std::vector<std::string> lines, std::string shownAs)
        : lines_(std::move(lines)), shownAs_(std::move(shownAs)), read_(lines_.size(), false) {}

    SpecFileCheck run(const std::array<TakenList, kSpecLists>& taken) {
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (const auto word = keywordOf(lines_[i])) {
                if (isKnownKeyword(*word)) firstAt_.try_emplace(*word, i);
            }
        }
        for (const std::string& keyword : kValueSections) {
            if (const auto at = sectionLine(keyword)) {
                read_[*at] = true;
                if (*at + 1 < lines_.size()) read_[*at + 1] = true;
            }
        }
        for (int list = 0; list < kSpecLists; ++list) readList(list);
        reportUnread();
        for (int list = 0; list < kSpecLists; ++list) match(list, taken[static_cast<size_t>(list)]);

        std::stable_sort(warnings_.begin(), warnings_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [line, text] : warnings_) result_.warnings.push_back(text);
        return std::move(result_);
    }

private:
    struct Candidate {
        std::string name;
        size_t line;
        std::string a2lName;  // "" when it is `name`
    };

    std::optional<size_t> sectionLine(const std::string& keyword) const {
        const auto it = firstAt_.find(keyword);
        if (it == firstAt_.end()) return std::nullopt;
        return it->second;
    }

    std::string where(size_t line) const { return shownAs_ + ":" + std::to_string(line + 1); }

    void warn(size_t line, const std::string& text) {
        warnings_.emplace_back(line, where(line) + ": " + text);
    }

    static bool startsWithDollar(const std::string& line) {
        return !line.empty() && line[0] == '$';
    }

    void readList(int list) {
        const std::string keyword = listKeyword(list);
        const auto at = sectionLine(keyword);
        if (!at) return;
        read_[*at] = true;
        const size_t listLine = *at + 1;
        if (listLine >= lines_.size() || startsWithDollar(lines_[listLine])) {
            if (listLine < lines_.size()) read_[listLine] = true;
            warn(*at, "the list section " + keyword +
                          " has no list line and no variables: nothing is measured from it");
            return;
        }
        read_[listLine] = true;
        const Words head = wordsOf(lines_[listLine]);
        if (head.count < 3) {
            warn(listLine, "the list line of " + keyword + " has " + words(head.count) +
                               "; it needs three (the list's name, DAQ, its trigger): the "
                               "list is not measured");
            result_.listLineIncomplete[static_cast<size_t>(list)] = true;
        } else if (head.kept[1] != "DAQ" && head.kept[1] != "STIM") {
            warn(listLine, "the list's resource " + head.kept[1] +
                               " is neither DAQ nor STIM (capitals count); it is taken as DAQ");
        }
        std::optional<size_t> sectionInside;
        size_t line = listLine + 1;
        for (; line < lines_.size(); ++line) {
            if (startsWithDollar(lines_[line])) break;
            read_[line] = true;
            const auto word = keywordOf(lines_[line]);
            if (word && !sectionInside) sectionInside = line;
            // A misspelt section keyword is told even where a list runs on over it.
            if (word && !isKnownKeyword(*word)) reportUnreadSection(line, *word);
            readVariableLine(list, line);
        }
        if (line < lines_.size()) read_[line] = true;
        if (sectionInside) {
            warn(*at, keyword + " has no $ line before the section on line " +
                          std::to_string(*sectionInside + 1) + ": every line up to " +
                          (line < lines_.size() ? "the $ of line " + std::to_string(line + 1)
                                                : std::string("the end of the file")) +
                          " is read as one of its variables");
        }
    }

    void readVariableLine(int list, size_t line) {
        const Words w = wordsOf(lines_[line]);
        if (w.count == 0) return;
        if (w.count < 3) {
            if (keywordOf(lines_[line])) return;  // reported with the list that runs on
            warn(line, "the variable line " + quoted(lines_[line]) + " has " + words(w.count) +
                           "; a variable line needs three (its name, its A2L type, and - or "
                           "the host variable's name): it is not measured");
            return;
        }
        std::string name = w.kept[2] == "-" ? w.kept[0] : w.kept[2];
        // A2L names may be longer than a host variable's: the first word is matched whole, and
        // the third names the host variable.
        std::string a2lName = w.kept[0].size() > kVarNameLimit ? w.kept[0] : "";
        if (name.size() > kVarNameLimit) {
            warn(line, "the variable name " + name.substr(0, 20) + "... is longer than " +
                           std::to_string(kVarNameLimit) +
                           " characters: its host variable is named by the first " +
                           std::to_string(kVarNameLimit) +
                           " (a third word gives it a name of its own)" +
                           (a2lName.empty() ? "" : "; the A2L name is matched whole"));
            name.resize(kVarNameLimit);
        }
        if (w.count > kMaxWords) {
            warn(line, "the variable line has " + words(w.count) +
                           "; the words after the fourth are not read");
        }
        candidates_[static_cast<size_t>(list)].push_back(Candidate{name, line, a2lName});
    }

    void reportUnread() {
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (read_[i]) continue;
            const std::string& text = lines_[i];
            if (const auto word = keywordOf(text)) {
                reportUnreadSection(i, *word);
                // The section's own lines go with it, up to its "$" or the next section.
                while (i + 1 < lines_.size() && !read_[i + 1] && !keywordOf(lines_[i + 1])) {
                    ++i;
                    if (startsWithDollar(lines_[i])) break;
                }
                continue;
            }
            if (startsWithDollar(text) || wordsOf(text).count == 0) continue;
            if (text[text.find_first_not_of(" \t")] == '#') continue;  // a comment
            warn(i,
                 "this line stands in no section and is not read (a list's variables stand "
                 "between its list line and its $ line)");
        }
    }

    void reportUnreadSection(size_t line, const std::string& word) {
        if (isKnownKeyword(word)) {
            warn(line, "a second " + word + " section is not read; only the first, on line " +
                           std::to_string(firstAt_.at(word) + 1) + ", is");
            return;
        }
        const std::string big = upper(word);
        if (isKnownKeyword(big)) {
            warn(line, "the section " + word + " is not read: section keywords are written in " +
                           "capitals (" + big + ")");
        } else if (const int n = listNumberOf(big); n > kSpecLists) {
            warn(line, "the section " + word + " is not read: at most four lists are measured, " +
                           "@LIST1 to @LIST4");
        } else {
            warn(line, "the section " + word + " is not read: it is none of @REG_NAME, " +
                           "@XCP_SERVER, @A2L_FILE, @A2L_FILEPATH, @LIST1 to @LIST4");
        }
    }

    // Pairs the reader's variables with the lines they came from, in order.
    void match(int list, const TakenList& taken) {
        const std::vector<Candidate>& lines = candidates_[static_cast<size_t>(list)];
        std::vector<std::string>& out = result_.variableWhere[static_cast<size_t>(list)];
        std::vector<std::string>& a2lNames = result_.variableA2lName[static_cast<size_t>(list)];
        size_t next = 0;
        for (const TakenList::Variable& variable : taken.variables) {
            size_t found = next;
            while (found < lines.size() && lines[found].name != variable.name) ++found;
            if (found == lines.size()) {
                out.emplace_back();
                a2lNames.emplace_back();
                continue;
            }
            for (size_t skipped = next; skipped < found; ++skipped) notTaken(lines[skipped]);
            out.push_back(where(lines[found].line));
            a2lNames.push_back(lines[found].a2lName);
            next = found + 1;
        }
        for (size_t skipped = next; skipped < lines.size(); ++skipped) notTaken(lines[skipped]);
    }

    void notTaken(const Candidate& c) {
        warn(c.line, "the spec file reader did not take the variable " + c.name +
                         " from this line: it is not measured");
    }

    std::vector<std::string> lines_;
    std::string shownAs_;
    std::vector<bool> read_;
    std::map<std::string, size_t> firstAt_;
    std::array<std::vector<Candidate>, kSpecLists> candidates_;
    std::vector<std::pair<size_t, std::string>> warnings_;
    SpecFileCheck result_;
};

}  // namespace

SpecFileCheck checkSpecText(const std::string& text, const std::string& shownAs,
                            const std::array<TakenList, kSpecLists>& taken) {
    std::istringstream in(text);
    return Checker(readLines(in), shownAs).run(taken);
}

void checkSpecTypes(const SpecFileCheck& check, const std::array<TakenList, kSpecLists>& taken,
                    const A2lFile& a2l, std::vector<std::string>& warnings) {
    for (size_t list = 0; list < taken.size(); ++list) {
        const std::vector<TakenList::Variable>& variables = taken[list].variables;
        for (size_t k = 0; k < variables.size(); ++k) {
            const TakenList::Variable& v = variables[k];
            const std::vector<std::string>& a2lNames = check.variableA2lName[list];
            const std::string& name =
                k < a2lNames.size() && !a2lNames[k].empty() ? a2lNames[k] : v.name;
            const auto found = a2l.measurements.find(name);
            if (found == a2l.measurements.end()) continue;
            const A2lMeasurement& m = found->second;
            if (v.attribute == m.dataTypeKeyword) continue;
            const std::vector<std::string>& where = check.variableWhere[list];
            const std::string at = k < where.size() && !where[k].empty() ? where[k] + ": " : "";
            // Where the MEASUREMENT stands in a file that the A2L file includes, that one is named.
            std::string text = at + v.name + " is given the type " + v.attribute +
                               " here, but the A2L file " + a2l.path;
            if (m.file.empty() || m.file == a2l.path) {
                text.append(" (line ");
            } else {
                text.append(" (").append(m.file).append(":");
            }
            text.append(std::to_string(m.line)).append(") declares it ");
            text.append(m.dataTypeKeyword).append("; it is measured as ").append(m.dataTypeKeyword);
            warnings.push_back(std::move(text));
        }
    }
}

}  // namespace xcptask
