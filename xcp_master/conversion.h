// The linear compute method (physical = raw * factor + offset) and the clamp bounds that the
// decoder applies, worked out from a measurement's A2L conversion and limits.
#ifndef XCP_MASTER_CONVERSION_H
#define XCP_MASTER_CONVERSION_H

#include <string>

#include "xcp_master/a2l_model.h"

namespace xcptask {

enum class ConversionKind {
    Identical,      // NO_COMPU_METHOD or IDENTICAL
    Linear,         // LINEAR
    RatFuncLinear,  // RAT_FUNC with a = d = e = 0: raw = (b p + c) / f
    Raw,            // anything else: the raw value, without scaling
};

struct ComputeMethod {
    ConversionKind kind = ConversionKind::Identical;
    double factor = 1.0;
    double offset = 0.0;
    double minimum = 0.0;  // physical
    double maximum = 0.0;
    std::string unit;
    std::string warning;  // why the raw value or other bounds are used; empty when all is well
};

// The range of raw values of a data type, as doubles (the 64-bit ones rounded).
double dataTypeMinimum(A2lDataType type);
double dataTypeMaximum(A2lDataType type);

ComputeMethod resolveComputeMethod(const A2lFile& a2l, const A2lMeasurement& measurement);

// True when every raw value of an integer type maps to an integer: the factor and offset are
// whole numbers (an identical conversion among them).
bool conversionKeepsIntegers(const ComputeMethod& method);

// True when every physical value of the measurement is a whole number: an integer data type
// through a conversion that keeps integers.
bool hasWholeValues(A2lDataType type, const ComputeMethod& method);

}  // namespace xcptask

#endif
