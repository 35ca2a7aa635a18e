#include "xcp_master/conversion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace xcptask {

double dataTypeMinimum(A2lDataType type) {
    switch (type) {
        case A2lDataType::SByte:
            return -128.0;
        case A2lDataType::SWord:
            return -32768.0;
        case A2lDataType::SLong:
            return -2147483648.0;
        case A2lDataType::Int64:
            return -9223372036854775808.0;
        case A2lDataType::Float16:
            return -65504.0;  // the largest finite half-precision value
        case A2lDataType::Float32:
            return -std::numeric_limits<float>::max();
        case A2lDataType::Float64:
            return -std::numeric_limits<double>::max();
        default:
            return 0.0;
    }
}

double dataTypeMaximum(A2lDataType type) {
    switch (type) {
        case A2lDataType::UByte:
            return 255.0;
        case A2lDataType::SByte:
            return 127.0;
        case A2lDataType::UWord:
            return 65535.0;
        case A2lDataType::SWord:
            return 32767.0;
        case A2lDataType::ULong:
            return 4294967295.0;
        case A2lDataType::SLong:
            return 2147483647.0;
        case A2lDataType::UInt64:
            return 18446744073709551615.0;
        case A2lDataType::Int64:
            return 9223372036854775807.0;
        case A2lDataType::Float16:
            return 65504.0;
        case A2lDataType::Float32:
            return std::numeric_limits<float>::max();
        case A2lDataType::Float64:
            return std::numeric_limits<double>::max();
        case A2lDataType::Unsupported:
            return 0.0;
    }
    return 0.0;
}

namespace {

ComputeMethod rawWithWarning(const A2lMeasurement& m, const std::string& warning) {
    ComputeMethod c;
    c.kind = ConversionKind::Raw;
    c.minimum = dataTypeMinimum(m.dataType);
    c.maximum = dataTypeMaximum(m.dataType);
    c.unit = m.physUnit;
    c.format = m.format;
    c.warning = warning;
    return c;
}

ComputeMethod raw(const A2lMeasurement& m, const std::string& why) {
    return rawWithWarning(m, "measurement " + m.name + ": " + why +
                                 "; the raw value is used, bounded by its data type");
}

// The library passes the raw value on; the task program computes the rest.
ComputeMethod computedByTask(const A2lMeasurement& m, const A2lCompuMethod& method,
                             TaskConversion task) {
    ComputeMethod c = rawWithWarning(m, "");
    if (c.unit.empty()) c.unit = method.unit;
    if (c.format.empty()) c.format = method.format;
    task.integerRaw = !a2lDataTypeIsFloat(m.dataType);
    c.task = std::make_shared<const TaskConversion>(std::move(task));
    return c;
}

std::vector<VerbalText> textsOf(const A2lCompuTable& table) {
    std::vector<VerbalText> texts;
    for (const A2lCompuTable::Text& t : table.texts) texts.push_back({t.min, t.max, t.text});
    return texts;
}

const std::string* findText(const std::vector<VerbalText>& texts, double raw, bool integerRaw) {
    for (const VerbalText& t : texts) {
        if (raw >= t.min && (raw < t.max || (raw == t.max && (integerRaw || t.min == t.max)))) {
            return &t.text;
        }
    }
    return nullptr;
}

// The root of A p^2 + B p + C = 0 within [low, high]; with both within, the lower; with none,
// the one nearer the limits.
double solveQuadratic(double a, double b, double c, double low, double high) {
    if (a == 0.0) return b == 0.0 ? std::nan("") : -c / b;
    const double discriminant = b * b - 4.0 * a * c;
    if (discriminant < 0.0) return std::nan("");
    // The form that loses no digits when b^2 is much larger than 4ac.
    const double q = -0.5 * (b + std::copysign(std::sqrt(discriminant), b));
    double p1 = q / a;
    double p2 = q != 0.0 ? c / q : p1;
    if (p2 < p1) std::swap(p1, p2);
    if (!(low <= high)) return p1;
    auto distance = [&](double p) { return p < low ? low - p : p > high ? p - high : 0.0; };
    return distance(p2) < distance(p1) ? p2 : p1;
}

double lookUp(const TaskConversion& t, double raw) {
    const std::vector<A2lCompuTable::Pair>& pairs = t.pairs;
    if (pairs.empty() || std::isnan(raw)) return t.defaultNumber.value_or(std::nan(""));
    if (raw < pairs.front().in) return t.defaultNumber.value_or(pairs.front().out);
    if (raw > pairs.back().in) return t.defaultNumber.value_or(pairs.back().out);
    // The first entry at or above the raw value.
    const auto above =
        std::lower_bound(pairs.begin(), pairs.end(), raw,
                         [](const A2lCompuTable::Pair& p, double value) { return p.in < value; });
    if (above->in == raw) return above->out;
    const auto below = above - 1;
    if (t.kind == TaskConversion::Kind::TabIntp) {
        return below->out + (raw - below->in) * (above->out - below->out) / (above->in - below->in);
    }
    if (t.defaultNumber) return *t.defaultNumber;
    return raw - below->in <= above->in - raw ? below->out : above->out;
}

}  // namespace

double TaskConversion::physical(double raw) const {
    switch (kind) {
        case Kind::RatFunc: {
            const std::vector<double>& k = coefficients;
            return solveQuadratic(k[0] - raw * k[3], k[1] - raw * k[4], k[2] - raw * k[5],
                                  lowerLimit, upperLimit);
        }
        case Kind::TabIntp:
        case Kind::TabNoIntp:
            return lookUp(*this, raw);
        case Kind::Form:
            return formula ? formula->evaluate(raw) : std::nan("");
        case Kind::TabVerb:
        case Kind::Library:
            break;
    }
    return raw;
}

double TaskConversion::rawOf(double hostValue) const {
    if (kind != Kind::Library) return hostValue;
    const double raw = factor != 0.0 ? (hostValue - offset) / factor : hostValue;
    return integerRaw ? std::nearbyint(raw) : raw;
}

const std::string* TaskConversion::text(double raw) const {
    if (const std::string* status = findText(statusTexts, raw, integerRaw)) return status;
    if (kind != Kind::TabVerb) return nullptr;
    if (const std::string* verbal = findText(texts, raw, integerRaw)) return verbal;
    return defaultText ? &*defaultText : nullptr;
}

ComputeMethod resolveComputeMethod(const A2lFile& a2l, const A2lMeasurement& m) {
    ComputeMethod c;
    c.unit = m.physUnit;
    c.format = m.format;
    const A2lCompuMethod* compu = nullptr;
    if (m.conversion != "NO_COMPU_METHOD") {
        const auto it = a2l.compuMethods.find(m.conversion);
        if (it == a2l.compuMethods.end()) {
            return raw(m, "conversion " + m.conversion + " is not in the A2L file");
        }
        const A2lCompuMethod& method = it->second;
        compu = &method;
        if (c.unit.empty()) c.unit = method.unit;
        if (c.format.empty()) c.format = method.format;
        const std::vector<double>& k = method.coefficients;
        // The table of COMPU_TAB_REF, when it is of the kind the conversion needs.
        auto table = [&](bool verbal) -> const A2lCompuTable* {
            const auto found = a2l.compuTables.find(method.tableRef);
            if (found == a2l.compuTables.end()) return nullptr;
            if ((found->second.kind != A2lCompuTable::Kind::Numeric) != verbal) return nullptr;
            return &found->second;
        };
        switch (method.type) {
            case A2lConversionType::Identical:
                break;
            case A2lConversionType::Linear:
                if (k.size() != 2) {
                    return raw(m, "LINEAR conversion " + method.name + " has no COEFFS_LINEAR");
                }
                c.kind = ConversionKind::Linear;
                c.factor = k[0];
                c.offset = k[1];
                break;
            case A2lConversionType::RatFunc: {
                // raw = (a p^2 + b p + c) / (d p^2 + e p + f) inverts to a straight line only
                // when a, d and e are 0: p = (f / b) raw - c / b.
                if (k.size() != 6) {
                    return raw(m, "RAT_FUNC conversion " + method.name + " has no COEFFS");
                }
                if (k[0] != 0.0 || k[3] != 0.0 || k[4] != 0.0 || k[1] == 0.0 || k[5] == 0.0) {
                    if (k[0] == 0.0 && k[1] == 0.0 && k[3] == 0.0 && k[4] == 0.0) {
                        return raw(m, "RAT_FUNC conversion " + method.name +
                                          " gives the same raw value for every physical one");
                    }
                    TaskConversion task;
                    task.kind = TaskConversion::Kind::RatFunc;
                    task.coefficients = k;
                    task.lowerLimit = m.lowerLimit;
                    task.upperLimit = m.upperLimit;
                    c = computedByTask(m, method, std::move(task));
                    break;
                }
                c.kind = ConversionKind::RatFuncLinear;
                c.factor = k[5] / k[1];
                c.offset = -k[2] / k[1];
                break;
            }
            case A2lConversionType::TabIntp:
            case A2lConversionType::TabNoIntp: {
                const A2lCompuTable* t = table(false);
                if (t == nullptr || t->pairs.empty()) {
                    return raw(m, method.typeKeyword + " conversion " + method.name +
                                      (t == nullptr ? " names no COMPU_TAB (COMPU_TAB_REF " +
                                                          method.tableRef + ")"
                                                    : " has an empty COMPU_TAB " + t->name));
                }
                TaskConversion task;
                task.kind = method.type == A2lConversionType::TabIntp
                                ? TaskConversion::Kind::TabIntp
                                : TaskConversion::Kind::TabNoIntp;
                task.pairs = t->pairs;
                std::stable_sort(task.pairs.begin(), task.pairs.end(),
                                 [](const A2lCompuTable::Pair& a, const A2lCompuTable::Pair& b) {
                                     return a.in < b.in;
                                 });
                task.defaultNumber = t->defaultNumber;
                c = computedByTask(m, method, std::move(task));
                break;
            }
            case A2lConversionType::TabVerb: {
                const A2lCompuTable* t = table(true);
                if (t == nullptr) {
                    return raw(m, "TAB_VERB conversion " + method.name +
                                      " names no COMPU_VTAB or COMPU_VTAB_RANGE (COMPU_TAB_REF " +
                                      method.tableRef + ")");
                }
                TaskConversion task;
                task.kind = TaskConversion::Kind::TabVerb;
                task.texts = textsOf(*t);
                task.defaultText = t->defaultText;
                c = computedByTask(m, method, std::move(task));
                break;
            }
            case A2lConversionType::Form: {
                if (!method.formula) {
                    return raw(m, "FORM conversion " + method.name + " has no FORMULA");
                }
                TaskConversion task;
                task.kind = TaskConversion::Kind::Form;
                try {
                    task.formula =
                        std::make_shared<const Formula>(Formula::compile(*method.formula));
                } catch (const FormulaError& e) {
                    return rawWithWarning(m, a2l.path + ":" + std::to_string(method.formulaLine) +
                                                 ": FORMULA of COMPU_METHOD " + method.name +
                                                 " \"" + *method.formula + "\": " + e.what() +
                                                 "; measurement " + m.name +
                                                 " gets its raw value, bounded by its data type");
                }
                c = computedByTask(m, method, std::move(task));
                break;
            }
            case A2lConversionType::Other:
                return raw(m, method.typeKeyword + " conversion " + method.name +
                                  " is not evaluated by this program");
        }
    }
    if (compu != nullptr && !compu->statusStringRef.empty()) {
        const auto found = a2l.compuTables.find(compu->statusStringRef);
        if (found == a2l.compuTables.end() || found->second.kind == A2lCompuTable::Kind::Numeric) {
            c.warning = "measurement " + m.name + ": STATUS_STRING_REF " + compu->statusStringRef +
                        " of " + compu->name +
                        " names no COMPU_VTAB or COMPU_VTAB_RANGE; its values show as numbers";
        } else {
            TaskConversion task = c.task ? *c.task : TaskConversion{};
            task.integerRaw = !a2lDataTypeIsFloat(m.dataType);
            task.factor = c.factor;
            task.offset = c.offset;
            task.statusTexts = textsOf(found->second);
            c.task = std::make_shared<const TaskConversion>(std::move(task));
        }
    }
    if (c.task && c.task->kind != TaskConversion::Kind::Library) return c;
    c.minimum = m.lowerLimit;
    c.maximum = m.upperLimit;
    if (c.minimum > c.maximum) {
        c.warning = "measurement " + m.name + ": lower limit above upper limit; the bounds of " +
                    "its data type through its conversion are used";
        const double a = dataTypeMinimum(m.dataType) * c.factor + c.offset;
        const double b = dataTypeMaximum(m.dataType) * c.factor + c.offset;
        c.minimum = std::fmin(a, b);
        c.maximum = std::fmax(a, b);
    }
    return c;
}

bool conversionKeepsIntegers(const ComputeMethod& method) {
    return std::trunc(method.factor) == method.factor && std::trunc(method.offset) == method.offset;
}

bool hasWholeValues(A2lDataType type, const ComputeMethod& method) {
    return !a2lDataTypeIsFloat(type) && a2lDataTypeSize(type) != 0 &&
           conversionKeepsIntegers(method);
}

}  // namespace xcptask
