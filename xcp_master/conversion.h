// The linear compute method (physical = raw * factor + offset) and the clamp bounds that the
// decoder applies, worked out from a measurement's A2L conversion and limits; and, for the
// conversions that a straight line cannot carry, what the task program computes itself.
//
// The library decodes every measurement through its linear method; for a measurement whose
// conversion the task program computes (numeric and verbal tables, formulas, a RAT_FUNC that
// is not a straight line) that method is the identity, so that the host variable gets the raw
// value, and the physical value and text are worked out from it on the way to the outputs.
#ifndef XCP_MASTER_CONVERSION_H
#define XCP_MASTER_CONVERSION_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xcp_master/a2l_model.h"
#include "xcp_master/formula.h"

namespace xcptask {

enum class ConversionKind {
    Identical,      // NO_COMPU_METHOD or IDENTICAL
    Linear,         // LINEAR
    RatFuncLinear,  // RAT_FUNC with a = d = e = 0: raw = (b p + c) / f
    Raw,            // anything else: the raw value, without scaling
};

// A text of a verbal table for the raw values from min to max (one value: min == max).
struct VerbalText {
    double min = 0.0;
    double max = 0.0;
    std::string text;
};

// The part of a conversion that the task program computes from the raw value.
struct TaskConversion {
    enum class Kind {
        Library,    // the library's linear method gives the physical value; texts only
        RatFunc,    // raw = (a p^2 + b p + c) / (d p^2 + e p + f), solved for p
        TabIntp,    // COMPU_TAB, interpolated
        TabNoIntp,  // COMPU_TAB, the nearest entry
        TabVerb,    // COMPU_VTAB or COMPU_VTAB_RANGE: the physical value is the raw one
        Form,       // a formula of X1
    };
    Kind kind = Kind::Library;
    // An integer raw value lies in a range when min <= raw <= max; a floating-point one when
    // min <= raw < max, so that ranges that touch do not overlap.
    bool integerRaw = true;
    std::vector<double> coefficients;  // RatFunc: a b c d e f
    double lowerLimit = 0.0;           // RatFunc: the branch lies within the physical limits
    double upperLimit = 0.0;
    std::vector<A2lCompuTable::Pair> pairs;  // TabIntp, TabNoIntp: by input, ascending
    std::optional<double> defaultNumber;     // below the first, above the last, or no match
    std::vector<VerbalText> texts;           // TabVerb, in file order: the first match counts
    std::optional<std::string> defaultText;
    std::shared_ptr<const Formula> formula;  // Form
    std::vector<VerbalText> statusTexts;     // STATUS_STRING_REF: before everything else
    // Library: its linear method (physical = raw * factor + offset), to work the raw value back
    // from the host variable's for the status texts.
    double factor = 1.0;
    double offset = 0.0;

    // The raw value behind a host variable's value: the value itself, but for Kind::Library
    // worked back through the linear method (a factor of 0 maps back as identity), an integer
    // raw value rounded to the nearest whole number.
    double rawOf(double hostValue) const;

    // The physical value of a raw value (NaN where there is none: a RAT_FUNC without a real
    // solution). Not for Kind::Library.
    double physical(double raw) const;
    // The text of a raw value: a status text, else a verbal one, else the default text of a
    // verbal table; null when the value is written as its number.
    const std::string* text(double raw) const;
};

struct ComputeMethod {
    ConversionKind kind = ConversionKind::Identical;
    double factor = 1.0;
    double offset = 0.0;
    double minimum = 0.0;  // physical
    double maximum = 0.0;
    std::string unit;
    std::string format;   // the measurement's FORMAT, else its COMPU_METHOD's; may be empty
    std::string warning;  // why the raw value or other bounds are used; empty when all is well
    // What the task program computes; null when the library's linear method is all there is.
    std::shared_ptr<const TaskConversion> task;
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
