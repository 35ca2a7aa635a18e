#include "xcp_master/conversion_record.h"

#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include "xcp_master/escaped_text.h"

namespace xcptask {
namespace {

using Kind = TaskConversion::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 6> kKinds{{
    {Kind::Library, "library"},
    {Kind::RatFunc, "rat_func"},
    {Kind::TabIntp, "tab_intp"},
    {Kind::TabNoIntp, "tab_nointp"},
    {Kind::TabVerb, "tab_verb"},
    {Kind::Form, "form"},
}};

// The shortest text that reads back as the same double.
std::string exact(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string textLines(const char* keyword, const std::string& name,
                      const std::vector<VerbalText>& texts) {
    std::string out;
    for (const VerbalText& t : texts) {
        out += std::string(keyword) + ' ' + name + ' ' + exact(t.min) + ' ' + exact(t.max) + ' ' +
               escapedText(t.text) + '\n';
    }
    return out;
}

// Takes the next blank-separated field off the front of `rest`.
std::string_view field(std::string_view& rest) {
    const size_t blank = rest.find(' ');
    const std::string_view f = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    return f;
}

bool number(std::string_view& rest, double& value) {
    const std::string_view f = field(rest);
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), value);
    return !f.empty() && ec == std::errc() && end == f.data() + f.size();
}

}  // namespace

std::string conversionRecordLines(const std::string& name, const TaskConversion& c) {
    std::string_view kind;
    for (const auto& [k, word] : kKinds) {
        if (k == c.kind) kind = word;
    }
    std::string out =
        "conversion " + name + ' ' + std::string(kind) + (c.integerRaw ? " integer" : " float");
    if (c.kind == Kind::RatFunc) {
        for (double k : c.coefficients) out += ' ' + exact(k);
        out += ' ' + exact(c.lowerLimit) + ' ' + exact(c.upperLimit);
    } else if (c.kind == Kind::Form && c.formula) {
        out += ' ' + escapedText(c.formula->text());
    } else if (c.kind == Kind::Library) {
        out += ' ' + exact(c.factor) + ' ' + exact(c.offset);
    }
    out += '\n';
    for (const A2lCompuTable::Pair& p : c.pairs) {
        out += "conversion_pair " + name + ' ' + exact(p.in) + ' ' + exact(p.out) + '\n';
    }
    out += textLines("conversion_text", name, c.texts);
    out += textLines("conversion_status", name, c.statusTexts);
    if (c.defaultNumber) out += "conversion_default " + name + ' ' + exact(*c.defaultNumber) + '\n';
    if (c.defaultText)
        out += "conversion_default_text " + name + ' ' + escapedText(*c.defaultText) + '\n';
    return out;
}

bool isConversionRecordLine(std::string_view line) { return line.starts_with("conversion"); }

bool readConversionRecordLine(std::string_view line,
                              std::map<std::string, TaskConversion>& conversions,
                              std::string& error) {
    std::string_view rest = line;
    const std::string_view keyword = field(rest);
    const std::string name(field(rest));
    if (name.empty()) {
        error = std::string(keyword) + " without a measurement name";
        return false;
    }
    if (keyword == "conversion") {
        TaskConversion c;
        const std::string_view kind = field(rest);
        bool known = false;
        for (const auto& [k, word] : kKinds) {
            if (word == kind) {
                c.kind = k;
                known = true;
            }
        }
        const std::string_view raw = field(rest);
        if (!known || (raw != "integer" && raw != "float")) {
            error = "conversion " + name + ": unknown kind or raw type";
            return false;
        }
        c.integerRaw = raw == "integer";
        if (c.kind == Kind::RatFunc) {
            c.coefficients.resize(6);
            for (double& k : c.coefficients) {
                if (!number(rest, k)) {
                    error = "conversion " + name + ": bad coefficient";
                    return false;
                }
            }
            if (!number(rest, c.lowerLimit) || !number(rest, c.upperLimit)) {
                error = "conversion " + name + ": bad limits";
                return false;
            }
        } else if (c.kind == Kind::Library) {
            if (!number(rest, c.factor) || !number(rest, c.offset)) {
                error = "conversion " + name + ": bad factor or offset";
                return false;
            }
        } else if (c.kind == Kind::Form) {
            try {
                c.formula = std::make_shared<const Formula>(Formula::compile(unescapedText(rest)));
            } catch (const FormulaError& e) {
                error = "conversion " + name + ": formula " + e.what();
                return false;
            }
        }
        conversions[name] = std::move(c);
        return true;
    }
    const auto found = conversions.find(name);
    if (found == conversions.end()) {
        error = std::string(keyword) + " " + name + " comes before its conversion line";
        return false;
    }
    TaskConversion& c = found->second;
    if (keyword == "conversion_pair") {
        A2lCompuTable::Pair p;
        if (!number(rest, p.in) || !number(rest, p.out)) {
            error = "conversion_pair " + name + ": bad number";
            return false;
        }
        c.pairs.push_back(p);
    } else if (keyword == "conversion_text" || keyword == "conversion_status") {
        VerbalText t;
        if (!number(rest, t.min) || !number(rest, t.max)) {
            error = std::string(keyword) + " " + name + ": bad number";
            return false;
        }
        t.text = unescapedText(rest);
        (keyword == "conversion_text" ? c.texts : c.statusTexts).push_back(std::move(t));
    } else if (keyword == "conversion_default") {
        double value = 0.0;
        if (!number(rest, value)) {
            error = "conversion_default " + name + ": bad number";
            return false;
        }
        c.defaultNumber = value;
    } else if (keyword == "conversion_default_text") {
        c.defaultText = unescapedText(rest);
    } else {
        error = "unknown line " + std::string(keyword);
        return false;
    }
    return true;
}

}  // namespace xcptask
