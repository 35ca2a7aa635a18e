#include "xcp_master/conversion.h"

#include <cmath>
#include <limits>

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

ComputeMethod raw(const A2lMeasurement& m, const std::string& why) {
    ComputeMethod c;
    c.kind = ConversionKind::Raw;
    c.minimum = dataTypeMinimum(m.dataType);
    c.maximum = dataTypeMaximum(m.dataType);
    c.unit = m.physUnit;
    c.warning =
        "measurement " + m.name + ": " + why + "; the raw value is used, bounded by its data type";
    return c;
}

}  // namespace

ComputeMethod resolveComputeMethod(const A2lFile& a2l, const A2lMeasurement& m) {
    ComputeMethod c;
    c.unit = m.physUnit;
    if (m.conversion != "NO_COMPU_METHOD") {
        const auto it = a2l.compuMethods.find(m.conversion);
        if (it == a2l.compuMethods.end()) {
            return raw(m, "conversion " + m.conversion + " is not in the A2L file");
        }
        const A2lCompuMethod& method = it->second;
        if (c.unit.empty()) c.unit = method.unit;
        const std::vector<double>& k = method.coefficients;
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
            case A2lConversionType::RatFunc:
                // raw = (a p^2 + b p + c) / (d p^2 + e p + f) inverts to a straight line only
                // when a, d and e are 0: p = (f / b) raw - c / b.
                if (k.size() != 6) {
                    return raw(m, "RAT_FUNC conversion " + method.name + " has no COEFFS");
                }
                if (k[0] != 0.0 || k[3] != 0.0 || k[4] != 0.0 || k[1] == 0.0 || k[5] == 0.0) {
                    return raw(m, "RAT_FUNC conversion " + method.name + " is not linear");
                }
                c.kind = ConversionKind::RatFuncLinear;
                c.factor = k[5] / k[1];
                c.offset = -k[2] / k[1];
                break;
            case A2lConversionType::Other:
                return raw(m, method.typeKeyword + " conversion " + method.name +
                                  " is not evaluated by this program");
        }
    }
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
