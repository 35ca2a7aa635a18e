#include "xcp_master/a2l_reader.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "xcp_master/a2l_fields.h"
#include "xcp_master/a2l_include.h"
#include "xcp_master/a2l_layout.h"
#include "xcp_master/a2l_syntax.h"
#include "xcp_master/local_file_read.h"

namespace xcptask {
namespace {

std::optional<A2lByteOrder> byteOrderFromKeyword(const std::string& keyword) {
    if (keyword == "MSB_FIRST" || keyword == "BIG_ENDIAN") return A2lByteOrder::MsbFirst;
    if (keyword == "MSB_LAST" || keyword == "LITTLE_ENDIAN") return A2lByteOrder::MsbLast;
    return std::nullopt;
}

A2lByteOrder readByteOrder(A2lFieldReader& fields, const std::string& file, const A2lBlock& block) {
    const std::string keyword = fields.word("BYTE_ORDER value");
    const std::optional<A2lByteOrder> order = byteOrderFromKeyword(keyword);
    if (!order) {
        throw A2lError(file, block.line,
                       block.name + ": byte order " + keyword +
                           " is not MSB_FIRST, MSB_LAST, BIG_ENDIAN or LITTLE_ENDIAN");
    }
    return *order;
}

void readModCommon(const A2lBlock& block, const std::string& file, A2lFile& out) {
    A2lFieldReader fields(block, file);
    fields.string("comment");
    while (!fields.atEnd()) {
        const A2lToken& t = fields.take("keyword");
        if (t.kind == A2lToken::Kind::Word && t.text == "BYTE_ORDER") {
            out.byteOrder = readByteOrder(fields, file, block);
        }
    }
}

bool isXcpIfData(const A2lBlock& block);

// The EVENT numbers of a FIXED_EVENT_LIST, written either as the DAQ_EVENT block's tag
// ("/begin DAQ_EVENT FIXED_EVENT_LIST EVENT 1 EVENT 2 /end DAQ_EVENT") or as a block of its own
// inside DAQ_EVENT. The numbers of a VARIABLE list's AVAILABLE_EVENT_LIST do not bind.
std::vector<uint16_t> readFixedEvents(const A2lBlock& measurement, const std::string& file) {
    std::vector<uint16_t> events;
    auto takeEvents = [&](const A2lBlock& block, bool fromTag) {
        A2lFieldReader fields(block, file);
        bool inFixedList = !fromTag;
        while (!fields.atEnd()) {
            const A2lToken& t = fields.take("keyword");
            if (t.kind != A2lToken::Kind::Word) continue;
            if (t.text == "FIXED_EVENT_LIST") {
                inFixedList = true;
            } else if (t.text == "VARIABLE") {
                inFixedList = false;
            } else if (t.text == "EVENT" && inFixedList) {
                events.push_back(static_cast<uint16_t>(fields.unsignedNumber("EVENT", 0xFFFF)));
            }
        }
    };
    for (const A2lBlock* ifData : measurement.children("IF_DATA")) {
        if (!isXcpIfData(*ifData)) continue;
        for (const A2lBlock* daqEvent : ifData->children("DAQ_EVENT")) {
            takeEvents(*daqEvent, true);
            for (const A2lBlock* fixed : daqEvent->children("FIXED_EVENT_LIST")) {
                takeEvents(*fixed, false);
            }
        }
    }
    return events;
}

}  // namespace

A2lMeasurement readA2lMeasurement(const A2lBlock& block, const std::string& file) {
    A2lFieldReader fields(block, file);
    A2lMeasurement m;
    m.line = block.line;
    m.file = block.file != nullptr ? *block.file : file;
    m.name = fields.word("name");
    m.longIdentifier = fields.string("long identifier");
    m.dataTypeKeyword = fields.word("data type");
    m.dataType = a2lDataTypeFromKeyword(m.dataTypeKeyword);
    m.conversion = fields.word("conversion");
    fields.unsignedNumber("resolution", std::numeric_limits<uint64_t>::max());
    fields.real("accuracy");
    m.lowerLimit = fields.real("lower limit");
    m.upperLimit = fields.real("upper limit");
    while (!fields.atEnd()) {
        const A2lToken& t = fields.take("keyword");
        if (t.kind != A2lToken::Kind::Word) continue;
        if (t.text == "ECU_ADDRESS") {
            m.ecuAddress = static_cast<uint32_t>(fields.unsignedNumber("ECU_ADDRESS", 0xFFFFFFFFu));
        } else if (t.text == "ECU_ADDRESS_EXTENSION") {
            m.addressExtension =
                static_cast<uint8_t>(fields.unsignedNumber("ECU_ADDRESS_EXTENSION", 0xFF));
        } else if (t.text == "BYTE_ORDER") {
            m.byteOrder = readByteOrder(fields, file, block);
        } else if (t.text == "PHYS_UNIT") {
            m.physUnit = fields.string("PHYS_UNIT");
        } else if (t.text == "FORMAT") {
            m.format = fields.string("FORMAT");
        } else if (t.text == "ARRAY_SIZE") {
            m.arraySize = static_cast<uint32_t>(fields.unsignedNumber("ARRAY_SIZE", 0xFFFFFFFFu));
            m.dimensions = {m.arraySize};
        } else if (t.text == "MATRIX_DIM") {
            // Three numbers up to ASAP2 1.6, one to three from 1.7 on.
            uint64_t product = fields.unsignedNumber("MATRIX_DIM", 0xFFFFFFFFu);
            m.dimensions = {static_cast<uint32_t>(product)};
            for (int i = 0; i < 2; ++i) {
                const std::optional<uint64_t> d = fields.optionalUnsigned();
                if (!d) break;
                m.dimensions.push_back(static_cast<uint32_t>(std::min<uint64_t>(*d, 0xFFFFFFFFu)));
                // Saturate before multiplying: a huge dimension must not wrap to a small size.
                if (*d != 0 && product > 0xFFFFFFFFu / *d) {
                    product = 0xFFFFFFFFu;
                } else {
                    product *= *d;
                }
            }
            m.arraySize = static_cast<uint32_t>(product);
        } else if (t.text == "BIT_MASK") {
            m.bitMask = fields.unsignedNumber("BIT_MASK", std::numeric_limits<uint64_t>::max());
        } else if (t.text == "LAYOUT") {
            m.columnMajor = fields.word("LAYOUT") == "COLUMN_DIR";
        }
    }
    m.fixedEvents = readFixedEvents(block, file);
    return m;
}

namespace {

A2lConversionType conversionTypeFromKeyword(const std::string& keyword) {
    static const std::map<std::string, A2lConversionType> kTypes = {
        {"IDENTICAL", A2lConversionType::Identical},
        {"LINEAR", A2lConversionType::Linear},
        {"RAT_FUNC", A2lConversionType::RatFunc},
        {"TAB_INTP", A2lConversionType::TabIntp},
        {"TAB_NOINTP", A2lConversionType::TabNoIntp},
        {"TAB_VERB", A2lConversionType::TabVerb},
        {"FORM", A2lConversionType::Form},
    };
    const auto it = kTypes.find(keyword);
    return it == kTypes.end() ? A2lConversionType::Other : it->second;
}

A2lCompuMethod readCompuMethod(const A2lBlock& block, const std::string& file) {
    A2lFieldReader fields(block, file);
    A2lCompuMethod c;
    c.line = block.line;
    c.name = fields.word("name");
    fields.string("long identifier");
    c.typeKeyword = fields.word("conversion type");
    c.type = conversionTypeFromKeyword(c.typeKeyword);
    c.format = fields.string("format");
    c.unit = fields.string("unit");
    while (!fields.atEnd()) {
        const A2lToken& t = fields.take("keyword");
        if (t.kind != A2lToken::Kind::Word) continue;
        if (t.text == "COEFFS_LINEAR") {
            c.coefficients = {fields.real("COEFFS_LINEAR a"), fields.real("COEFFS_LINEAR b")};
        } else if (t.text == "COEFFS") {
            c.coefficients.clear();
            static const char* const kNames[] = {"COEFFS a", "COEFFS b", "COEFFS c",
                                                 "COEFFS d", "COEFFS e", "COEFFS f"};
            for (const char* name : kNames) c.coefficients.push_back(fields.real(name));
        } else if (t.text == "COMPU_TAB_REF") {
            c.tableRef = fields.word("COMPU_TAB_REF");
        } else if (t.text == "STATUS_STRING_REF") {
            c.statusStringRef = fields.word("STATUS_STRING_REF");
        }
    }
    for (const A2lBlock* formula : block.children("FORMULA")) {
        A2lFieldReader formulaFields(*formula, file);
        c.formula = formulaFields.string("formula");
        c.formulaLine = formula->line;
        break;
    }
    return c;
}

// COMPU_TAB, COMPU_VTAB and COMPU_VTAB_RANGE: their fixed fields, the counted pairs or
// triples, then the optional DEFAULT_VALUE and DEFAULT_VALUE_NUMERIC.
A2lCompuTable readCompuTable(const A2lBlock& block, const std::string& file) {
    A2lFieldReader fields(block, file);
    A2lCompuTable t;
    t.line = block.line;
    t.name = fields.word("name");
    fields.string("long identifier");
    if (block.name == "COMPU_VTAB_RANGE") {
        t.kind = A2lCompuTable::Kind::VerbalRange;
        const uint64_t count = fields.unsignedNumber("NumberValueTriples", 0xFFFFFFFFu);
        for (uint64_t i = 0; i < count; ++i) {
            A2lCompuTable::Text text;
            text.min = fields.real("InValMin");
            text.max = fields.real("InValMax");
            text.text = fields.string("OutVal");
            t.texts.push_back(std::move(text));
        }
    } else {
        t.typeKeyword = fields.word("conversion type");
        const uint64_t count = fields.unsignedNumber("NumberValuePairs", 0xFFFFFFFFu);
        if (block.name == "COMPU_VTAB") {
            t.kind = A2lCompuTable::Kind::Verbal;
            for (uint64_t i = 0; i < count; ++i) {
                A2lCompuTable::Text text;
                text.min = text.max = fields.real("InVal");
                text.text = fields.string("OutVal");
                t.texts.push_back(std::move(text));
            }
        } else {
            for (uint64_t i = 0; i < count; ++i) {
                A2lCompuTable::Pair pair;
                pair.in = fields.real("InVal");
                pair.out = fields.real("OutVal");
                t.pairs.push_back(pair);
            }
        }
    }
    while (!fields.atEnd()) {
        const A2lToken& token = fields.take("keyword");
        if (token.kind != A2lToken::Kind::Word) continue;
        if (token.text == "DEFAULT_VALUE") {
            t.defaultText = fields.string("DEFAULT_VALUE");
        } else if (token.text == "DEFAULT_VALUE_NUMERIC") {
            t.defaultNumber = fields.real("DEFAULT_VALUE_NUMERIC");
        }
    }
    return t;
}

A2lEvent readEvent(const A2lBlock& block, const std::string& file) {
    A2lFieldReader fields(block, file);
    A2lEvent e;
    e.line = block.line;
    e.name = fields.string("event name");
    e.shortName = fields.string("short name");
    e.channel = static_cast<uint16_t>(fields.unsignedNumber("channel number", 0xFFFF));
    fields.word("direction");
    fields.unsignedNumber("MAX_DAQ_LIST", 0xFF);
    e.timeCycle = static_cast<uint8_t>(fields.unsignedNumber("time cycle", 0xFF));
    e.timeUnit = static_cast<uint8_t>(fields.unsignedNumber("time unit", 0xFF));
    return e;
}

// The ODT entry granularity among the DAQ block's own words; the largest counts.
void readDaqGranularity(const A2lBlock& daq, A2lFile& out) {
    static const struct {
        const char* keyword;
        int bytes;
    } kGranularities[] = {{"GRANULARITY_ODT_ENTRY_SIZE_DAQ_BYTE", 1},
                          {"GRANULARITY_ODT_ENTRY_SIZE_DAQ_WORD", 2},
                          {"GRANULARITY_ODT_ENTRY_SIZE_DAQ_DWORD", 4},
                          {"GRANULARITY_ODT_ENTRY_SIZE_DAQ_DLONG", 8}};
    for (const A2lToken* token : daq.tokens()) {
        if (token->kind != A2lToken::Kind::Word) continue;
        for (const auto& g : kGranularities) {
            if (token->text == g.keyword) {
                out.daqEntryGranularity = std::max(out.daqEntryGranularity, g.bytes);
            }
        }
    }
}

// EVENT blocks sit in IF_DATA XCP / DAQ, and again in a transport layer's block that overrules
// the defaults; the first of each channel number counts.
void collectEvents(const A2lBlock& block, const std::string& file, std::set<uint16_t>& seen,
                   A2lFile& out) {
    for (const A2lItem& item : block.items) {
        if (!item.block) continue;
        if (item.block->name == "DAQ") readDaqGranularity(*item.block, out);
        if (item.block->name == "EVENT") {
            A2lEvent e = readEvent(*item.block, file);
            if (seen.insert(e.channel).second) out.events.push_back(std::move(e));
        } else {
            collectEvents(*item.block, file, seen, out);
        }
    }
}

bool isXcpIfData(const A2lBlock& block) {
    const std::vector<const A2lToken*> tokens = block.tokens();
    if (tokens.empty() || tokens[0]->kind != A2lToken::Kind::Word) return false;
    return tokens[0]->text == "XCP" || tokens[0]->text == "XCPplus";
}

void readModule(const A2lBlock& module, const std::string& topFile, A2lFile& out) {
    std::set<uint16_t> seenChannels;
    for (const A2lItem& item : module.items) {
        if (!item.block) continue;
        const A2lBlock& block = *item.block;
        // An included file's blocks are told of with its own name.
        const std::string& file = block.file != nullptr ? *block.file : topFile;
        if (block.name == "MOD_COMMON") {
            readModCommon(block, file, out);
        } else if (block.name == "MEASUREMENT") {
            A2lMeasurement m = readA2lMeasurement(block, file);
            const auto [it, inserted] = out.measurements.emplace(m.name, m);
            if (!inserted) {
                out.warnings.push_back(file + ":" + std::to_string(block.line) + ": MEASUREMENT " +
                                       m.name + " is defined again (" +
                                       (it->second.file == file ? "line " : it->second.file + ":") +
                                       std::to_string(it->second.line) + " counts)");
            }
        } else if (block.name == "COMPU_METHOD") {
            A2lCompuMethod c = readCompuMethod(block, file);
            out.compuMethods.emplace(c.name, std::move(c));
        } else if (block.name == "COMPU_TAB" || block.name == "COMPU_VTAB" ||
                   block.name == "COMPU_VTAB_RANGE") {
            // A table that does not read costs only the conversions that use it, which then
            // give raw values and say why.
            try {
                A2lCompuTable t = readCompuTable(block, file);
                out.compuTables.emplace(t.name, std::move(t));
            } catch (const A2lError& e) {
                out.warnings.push_back(std::string(e.what()) + "; the table is passed over");
            }
        } else if (block.name == "IF_DATA" && isXcpIfData(block)) {
            collectEvents(block, file, seenChannels, out);
        }
    }
    expandA2lLayouts(module, topFile, out);
}

}  // namespace

A2lFile readA2lText(std::string_view text, const std::string& path,
                    const A2lIncludeSource& includes) {
    const A2lBlock top = parseA2lText(text, path, includes);
    A2lFile out;
    out.path = path;
    std::vector<const A2lBlock*> modules;
    for (const A2lBlock* project : top.children("PROJECT")) {
        for (const A2lBlock* module : project->children("MODULE")) modules.push_back(module);
    }
    if (modules.empty()) throw A2lError(path, 1, "no /begin PROJECT ... /begin MODULE found");
    readModule(*modules[0], path, out);
    if (const auto tokens = modules[0]->tokens(); !tokens.empty()) out.moduleName = tokens[0]->text;
    for (size_t i = 1; i < modules.size(); ++i) {
        out.warnings.push_back(path + ":" + std::to_string(modules[i]->line) +
                               ": a further MODULE is passed over; only the first one is read");
    }
    return out;
}

std::vector<uint16_t> readA2lFixedEvents(const A2lBlock& block, const std::string& file) {
    return readFixedEvents(block, file);
}

A2lFile readA2lFile(const std::string& path, const StopCheck& stop) {
    LocalFile file;
    if (const std::string why = readLocalFile(path, kA2lFileLimit, stop, file); !why.empty()) {
        throw A2lError(path, 0, "cannot be opened: " + why);
    }
    return readA2lText(file.text, path, localIncludeFiles(stop));
}

}  // namespace xcptask
