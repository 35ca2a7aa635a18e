#include "xcp_master/a2l_layout.h"

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "xcp_master/a2l_fields.h"
#include "xcp_master/a2l_reader.h"

namespace xcptask {
namespace {

struct Shape {
    std::vector<uint32_t> dimensions;  // trailing dimensions of 1 dropped
    bool columnMajor = false;

    // Saturated: three dimensions of 2^32 - 1 would wrap a product to a small count.
    uint64_t count() const {
        uint64_t n = 1;
        for (uint32_t d : dimensions) {
            if (d != 0 && n > kMaxA2lElements) return kMaxA2lElements + 1;
            n *= d;
        }
        return n;
    }
};

Shape shapeOf(std::vector<uint32_t> dimensions, bool columnMajor) {
    while (!dimensions.empty() && dimensions.back() == 1) dimensions.pop_back();
    return Shape{std::move(dimensions), columnMajor};
}

// Every index tuple of a shape in name order (the last index counting fastest), with the
// element's place in memory as the layout puts it.
template <typename Visit>
void forEachElement(const Shape& shape, Visit visit) {
    const size_t n = shape.dimensions.size();
    std::vector<uint32_t> index(n, 0);
    const uint64_t total = shape.count();
    for (uint64_t k = 0; k < total; ++k) {
        uint64_t place = 0;
        if (shape.columnMajor) {
            for (size_t d = n; d-- > 0;) place = place * shape.dimensions[d] + index[d];
        } else {
            for (size_t d = 0; d < n; ++d) place = place * shape.dimensions[d] + index[d];
        }
        std::string suffix;
        for (uint32_t i : index) suffix += "[" + std::to_string(i) + "]";
        visit(suffix, place);
        for (size_t d = n; d-- > 0;) {
            if (++index[d] < shape.dimensions[d]) break;
            index[d] = 0;
        }
    }
}

// An unsigned field of 32 bits: sizes, offsets, addresses and dimensions.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

// MATRIX_DIM's one to three numbers.
std::vector<uint32_t> matrixDimensions(A2lFieldReader& fields) {
    std::vector<uint32_t> dims{static_cast<uint32_t>(fields.unsignedNumber("MATRIX_DIM", kMax32))};
    for (int i = 0; i < 2; ++i) {
        const std::optional<uint64_t> d = fields.optionalUnsigned(kMax32);
        if (!d) break;
        dims.push_back(static_cast<uint32_t>(*d));
    }
    return dims;
}

// What a structure component, an instance and the optional keywords they share give.
struct Placement {
    std::string name;
    std::string type;
    uint64_t offset = 0;  // from the structure's start, or the instance's address
    Shape shape;
    bool direct = true;  // no ADDRESS_TYPE, or DIRECT: the value lies at the address itself
    int line = 0;
    std::string file;
};

// The optional keywords after the fixed fields.
void readPlacementKeywords(A2lFieldReader& fields, Placement& p, uint8_t* extension) {
    std::vector<uint32_t> dims;
    bool column = false;
    while (!fields.atEnd()) {
        const A2lToken& t = fields.take("keyword");
        if (t.kind != A2lToken::Kind::Word) continue;
        if (t.text == "MATRIX_DIM") {
            dims = matrixDimensions(fields);
        } else if (t.text == "LAYOUT") {
            column = fields.word("LAYOUT") == "COLUMN_DIR";
        } else if (t.text == "ADDRESS_TYPE") {
            p.direct = fields.word("ADDRESS_TYPE") == "DIRECT";
        } else if (t.text == "ECU_ADDRESS_EXTENSION" && extension != nullptr) {
            const uint64_t e = fields.unsignedNumber("ECU_ADDRESS_EXTENSION", kMax32);
            if (e > 0xFF) {
                throw A2lError(t, "", "ECU_ADDRESS_EXTENSION is not an integer from 0 to 255");
            }
            *extension = static_cast<uint8_t>(e);
        }
    }
    p.shape = shapeOf(std::move(dims), column);
}

struct Structure {
    uint64_t size = 0;
    std::vector<Placement> components;
};

class Expander {
public:
    Expander(const A2lBlock& module, const std::string& file, A2lFile& out)
        : module_(module), file_(file), out_(out) {}

    void run() {
        for (const A2lItem& item : module_.items) {
            if (item.block) readTypedef(*item.block);
        }
        expandArrayMeasurements();
        for (const A2lItem& item : module_.items) {
            if (item.block && item.block->name == "INSTANCE") expandInstance(*item.block);
        }
    }

private:
    const std::string& fileOf(const A2lBlock& block) const {
        return block.file != nullptr ? *block.file : file_;
    }
    // Once per place: a structure's component is met again in every instance and element.
    void warn(const std::string& file, int line, const std::string& text) {
        if (!warnedAt_.emplace(file, line).second) return;
        out_.warnings.push_back(file + ":" + std::to_string(line) + ": " + text);
    }

    void readTypedef(const A2lBlock& block) {
        const std::string& file = fileOf(block);
        if (block.name == "TYPEDEF_MEASUREMENT") {
            A2lMeasurement m = readA2lMeasurement(block, file);
            std::string name = m.name;
            measurementTypes_.emplace(std::move(name), std::move(m));
        } else if (block.name == "TYPEDEF_STRUCTURE") {
            A2lFieldReader fields(block, file);
            const std::string name = fields.word("name");
            fields.take("long identifier");
            Structure s;
            s.size = fields.unsignedNumber("size", kMax32);
            for (const A2lBlock* c : block.children("STRUCTURE_COMPONENT")) {
                const std::string& cfile = fileOf(*c);
                A2lFieldReader cf(*c, cfile);
                Placement p;
                p.line = c->line;
                p.file = cfile;
                p.name = cf.word("component name");
                p.type = cf.word("component type");
                p.offset = cf.unsignedNumber("address offset", kMax32);
                readPlacementKeywords(cf, p, nullptr);
                s.components.push_back(std::move(p));
            }
            structures_.emplace(name, std::move(s));
        } else if (block.name == "TYPEDEF_CHARACTERISTIC" || block.name == "TYPEDEF_AXIS" ||
                   block.name == "TYPEDEF_BLOB") {
            A2lFieldReader fields(block, file);
            otherTypes_.emplace(fields.word("name"));
        }
    }

    // Values a type stands for, saturated above the limit; 0 for what is passed over. Kept per
    // type and depth: a structure of several components of one type is asked about again and
    // again.
    uint64_t valuesOf(const std::string& type, int depth) {
        const auto key = std::make_pair(type, depth);
        if (const auto known = valueCounts_.find(key); known != valueCounts_.end()) {
            return known->second;
        }
        const uint64_t count = countValues(type, depth);
        valueCounts_.emplace(key, count);
        return count;
    }

    uint64_t countValues(const std::string& type, int depth) {
        if (const auto m = measurementTypes_.find(type); m != measurementTypes_.end()) {
            return shapeOf(m->second.dimensions, m->second.columnMajor).count();
        }
        // A structure nested deeper than the limit is left out, as expand() leaves it.
        const auto s = structures_.find(type);
        if (s == structures_.end() || depth > kMaxA2lNesting) return 0;
        uint64_t total = 0;
        for (const Placement& c : s->second.components) {
            if (!c.direct) continue;
            const uint64_t each = valuesOf(c.type, depth + 1);
            const uint64_t n = c.shape.count();
            if (n != 0 && each > kMaxA2lElements / n + 1) return kMaxA2lElements + 1;
            total += n * each;
            if (total > kMaxA2lElements) return kMaxA2lElements + 1;
        }
        return total;
    }

    // Bytes one value of a type takes: the step of an array of it.
    uint64_t bytesOf(const std::string& type) const {
        if (const auto m = measurementTypes_.find(type); m != measurementTypes_.end()) {
            const A2lMeasurement& t = m->second;
            return static_cast<uint64_t>(a2lDataTypeSize(t.dataType)) *
                   shapeOf(t.dimensions, t.columnMajor).count();
        }
        const auto s = structures_.find(type);
        return s == structures_.end() ? 0 : s->second.size;
    }

    bool room(uint64_t values, const std::string& file, int line, const std::string& what) {
        if (values <= kMaxA2lElements - made_) return true;
        warn(file, line,
             what + " is left out: with it the file would have more than " +
                 std::to_string(kMaxA2lElements) + " array elements and structure components");
        return false;
    }

    void add(A2lMeasurement m) {
        std::string name = m.name;
        const std::string file = m.file;
        const int line = m.line;
        const auto [it, inserted] = out_.measurements.emplace(name, std::move(m));
        if (!inserted) {
            warn(file, line,
                 name + " is defined again (" + it->second.file + ":" +
                     std::to_string(it->second.line) + " counts)");
            return;
        }
        ++made_;
        out_.groupElements.push_back(std::move(name));
    }

    void group(const std::string& name, size_t first) {
        out_.groups[name] = {first, out_.groupElements.size() - first};
    }

    void expandArrayMeasurements() {
        std::vector<std::string> arrays;
        for (const auto& [name, m] : out_.measurements) {
            if (!m.dimensions.empty() || m.arraySize != 1) arrays.push_back(name);
        }
        for (const std::string& name : arrays) {
            A2lMeasurement array = out_.measurements.at(name);
            const Shape shape = shapeOf(array.dimensions, array.columnMajor);
            const uint64_t count = shape.count();
            const int size = a2lDataTypeSize(array.dataType);
            // A type that cannot be measured, or no elements at all: the plan says so.
            if (size == 0 || count == 0) continue;
            if (!room(count, array.file, array.line, "MEASUREMENT " + name)) continue;
            out_.measurements.erase(name);
            array.arraySize = 1;
            array.dimensions.clear();
            if (shape.dimensions.empty()) {
                out_.measurements.emplace(name, std::move(array));
                continue;
            }
            const size_t first = out_.groupElements.size();
            forEachElement(shape, [&](const std::string& suffix, uint64_t place) {
                A2lMeasurement element = array;
                element.name = name + suffix;
                if (array.ecuAddress) {
                    element.ecuAddress = static_cast<uint32_t>(*array.ecuAddress +
                                                               place * static_cast<uint64_t>(size));
                }
                add(std::move(element));
            });
            group(name, first);
        }
    }

    struct Origin {
        uint8_t extension = 0;
        std::vector<uint16_t> fixedEvents;
        int line = 0;
        std::string file;
    };

    // The values of `type` at `address` named `name`: a group when they are more than one.
    void expand(const std::string& type, const std::string& name, uint64_t address,
                const Origin& origin, int depth) {
        if (const auto t = measurementTypes_.find(type); t != measurementTypes_.end()) {
            A2lMeasurement value = t->second;
            const Shape shape = shapeOf(value.dimensions, value.columnMajor);
            const int size = a2lDataTypeSize(value.dataType);
            value.arraySize = 1;
            value.dimensions.clear();
            value.addressExtension = origin.extension;
            value.fixedEvents = origin.fixedEvents;
            value.line = origin.line;
            value.file = origin.file;
            if (shape.dimensions.empty()) {
                value.name = name;
                value.ecuAddress = static_cast<uint32_t>(address);
                add(std::move(value));
                return;
            }
            const size_t first = out_.groupElements.size();
            forEachElement(shape, [&](const std::string& suffix, uint64_t place) {
                A2lMeasurement element = value;
                element.name = name + suffix;
                element.ecuAddress =
                    static_cast<uint32_t>(address + place * static_cast<uint64_t>(size));
                add(std::move(element));
            });
            group(name, first);
            return;
        }
        const auto s = structures_.find(type);
        if (s == structures_.end()) return;
        const size_t first = out_.groupElements.size();
        for (const Placement& c : s->second.components) {
            if (!measurable(c, type)) continue;
            if (depth >= kMaxA2lNesting && structures_.count(c.type) != 0) {
                warn(c.file, c.line,
                     "STRUCTURE_COMPONENT " + c.name + " of " + type + " nests structures " +
                         "deeper than " + std::to_string(kMaxA2lNesting) + " and is left out");
                continue;
            }
            const std::string componentName = name + "." + c.name;
            // An array of what holds no value is not walked: it may have 2^32 elements.
            if (valuesOf(c.type, depth + 1) == 0) continue;
            if (c.shape.dimensions.empty()) {
                expand(c.type, componentName, address + c.offset, origin, depth + 1);
                continue;
            }
            const uint64_t step = bytesOf(c.type);
            const size_t arrayFirst = out_.groupElements.size();
            forEachElement(c.shape, [&](const std::string& suffix, uint64_t place) {
                expand(c.type, componentName + suffix, address + c.offset + place * step, origin,
                       depth + 1);
            });
            group(componentName, arrayFirst);
        }
        group(name, first);
    }

    // Tells what expand() would tell about a type's components, without walking any array.
    void expandEmpty(const std::string& type, int depth) {
        const auto s = structures_.find(type);
        if (s == structures_.end() || depth > kMaxA2lNesting) return;
        // What it tells depends on the type alone: each type once, or a type made of itself
        // three times over would be walked 3^16 times.
        if (!walkedEmpty_.insert(type).second) return;
        for (const Placement& c : s->second.components) {
            if (measurable(c, type) && depth < kMaxA2lNesting) expandEmpty(c.type, depth + 1);
        }
    }

    // Whether a component of `type` holds values that can be measured: not a characteristic's
    // or an axis's type; else told of once when it is reached through a pointer or its type is
    // not in the file.
    bool measurable(const Placement& c, const std::string& type) {
        if (otherTypes_.count(c.type) != 0) return false;
        if (!c.direct) {
            warn(c.file, c.line,
                 "STRUCTURE_COMPONENT " + c.name + " of " + type +
                     " is reached through a pointer (ADDRESS_TYPE) and is not measured");
            return false;
        }
        if (!known(c.type)) {
            warn(c.file, c.line,
                 "STRUCTURE_COMPONENT " + c.name + " of " + type + ": its type " + c.type +
                     " is no TYPEDEF_MEASUREMENT or TYPEDEF_STRUCTURE of the file");
            return false;
        }
        return true;
    }

    bool known(const std::string& type) const {
        return measurementTypes_.count(type) != 0 || structures_.count(type) != 0;
    }

    void expandInstance(const A2lBlock& block) {
        const std::string& file = fileOf(block);
        A2lFieldReader fields(block, file);
        Placement p;
        p.line = block.line;
        p.file = file;
        p.name = fields.word("name");
        fields.take("long identifier");
        p.type = fields.word("type");
        p.offset = fields.unsignedNumber("address", kMax32);
        Origin origin;
        readPlacementKeywords(fields, p, &origin.extension);
        origin.fixedEvents = readA2lFixedEvents(block, file);
        origin.line = block.line;
        origin.file = file;
        if (otherTypes_.count(p.type) != 0) return;
        if (!known(p.type)) {
            warn(file, block.line,
                 "INSTANCE " + p.name + ": its type " + p.type +
                     " is no TYPEDEF_MEASUREMENT or TYPEDEF_STRUCTURE of the file");
            return;
        }
        if (!p.direct) {
            warn(file, block.line,
                 "INSTANCE " + p.name +
                     " is reached through a pointer (ADDRESS_TYPE) and is not measured");
            return;
        }
        const uint64_t each = valuesOf(p.type, 0);
        const uint64_t n = p.shape.count();
        const uint64_t values =
            n != 0 && each > kMaxA2lElements / n + 1 ? kMaxA2lElements + 1 : n * each;
        if (!room(values, file, block.line, "INSTANCE " + p.name)) return;
        if (values == 0) {
            // Nothing measurable in it; what is wrong with its components is still told.
            expandEmpty(p.type, 0);
            return;
        }
        if (p.shape.dimensions.empty()) {
            expand(p.type, p.name, p.offset, origin, 0);
            return;
        }
        const uint64_t step = bytesOf(p.type);
        const size_t first = out_.groupElements.size();
        forEachElement(p.shape, [&](const std::string& suffix, uint64_t place) {
            expand(p.type, p.name + suffix, p.offset + place * step, origin, 0);
        });
        group(p.name, first);
    }

    const A2lBlock& module_;
    const std::string& file_;
    A2lFile& out_;
    std::map<std::string, A2lMeasurement> measurementTypes_;
    std::map<std::string, Structure> structures_;
    std::set<std::string> walkedEmpty_;  // types expandEmpty() has told of
    std::set<std::string> otherTypes_;
    std::set<std::pair<std::string, int>> warnedAt_;
    std::map<std::pair<std::string, int>, uint64_t> valueCounts_;
    size_t made_ = 0;
};

}  // namespace

void expandA2lLayouts(const A2lBlock& module, const std::string& file, A2lFile& out) {
    Expander(module, file, out).run();
}

}  // namespace xcptask
