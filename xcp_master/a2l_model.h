// What the master takes from an A2L (ASAM MCD-2 MC) file: the module's byte order, the
// measurements with their data types, conversions, limits, display formats and addresses, the
// conversion methods with their tables (COMPU_TAB, COMPU_VTAB, COMPU_VTAB_RANGE) and formulas,
// and the XCP event channels. Everything else in the file is passed over.
#ifndef XCP_MASTER_A2L_MODEL_H
#define XCP_MASTER_A2L_MODEL_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace xcptask {

enum class A2lByteOrder {
    MsbFirst,  // most significant byte first: big-endian, "Motorola" (MSB_FIRST, BIG_ENDIAN)
    MsbLast,   // least significant byte first: little-endian, "Intel" (MSB_LAST, LITTLE_ENDIAN)
};

enum class A2lDataType {
    UByte,
    SByte,
    UWord,
    SWord,
    ULong,
    SLong,
    UInt64,
    Int64,
    Float32,
    Float64,
    Float16,      // FLOAT16_IEEE: the decoder gets it widened to a float32 (value_shaper.h)
    Unsupported,  // a type the master cannot measure (a misspelling)
};

// Size in bytes; 0 for Unsupported.
int a2lDataTypeSize(A2lDataType type);
bool a2lDataTypeIsSigned(A2lDataType type);
bool a2lDataTypeIsFloat(A2lDataType type);
// The A2L keyword (UBYTE, SWORD, A_UINT64, FLOAT16_IEEE, FLOAT32_IEEE, ...), or Unsupported.
A2lDataType a2lDataTypeFromKeyword(const std::string& keyword);

struct A2lMeasurement {
    // Kept whole, however long: only a host variable's name is bounded (the spec file's third
    // word names it where the A2L name is longer).
    std::string name;
    std::string longIdentifier;
    A2lDataType dataType = A2lDataType::Unsupported;
    std::string dataTypeKeyword;  // as written, for messages
    std::string conversion;       // name of a COMPU_METHOD, or NO_COMPU_METHOD
    double lowerLimit = 0.0;      // physical units
    double upperLimit = 0.0;
    std::optional<uint32_t> ecuAddress;
    uint8_t addressExtension = 0;
    std::optional<A2lByteOrder> byteOrder;  // the measurement's own; else the module's
    std::string physUnit;                   // PHYS_UNIT, when given
    std::string format;                     // FORMAT ("%8.3"), when given; else the method's
    uint32_t arraySize = 1;                 // ARRAY_SIZE or the product of MATRIX_DIM
    std::vector<uint32_t> dimensions;       // ARRAY_SIZE's one or MATRIX_DIM's; empty when neither
    bool columnMajor = false;               // LAYOUT COLUMN_DIR: the first index counts fastest
    // Applied to the raw value before its conversion: (raw AND mask) shifted right by the mask's
    // trailing zero bits.
    std::optional<uint64_t> bitMask;
    // IF_DATA XCP DAQ_EVENT FIXED_EVENT_LIST: the only event channels that may sample it; empty
    // when the A2L file leaves the choice free.
    std::vector<uint16_t> fixedEvents;
    int line = 0;      // line of its /begin (of its INSTANCE, for a structure's component)
    std::string file;  // the file that line is in: the A2L file or one it includes
};

enum class A2lConversionType {
    Identical,
    Linear,     // COEFFS_LINEAR a b: physical = a * raw + b
    RatFunc,    // COEFFS a b c d e f: raw = (a p^2 + b p + c) / (d p^2 + e p + f)
    TabIntp,    // COMPU_TAB_REF to a COMPU_TAB, interpolated
    TabNoIntp,  // COMPU_TAB_REF to a COMPU_TAB, not interpolated
    TabVerb,    // COMPU_TAB_REF to a COMPU_VTAB or COMPU_VTAB_RANGE: texts
    Form,       // /begin FORMULA "f(X1)"
    Other,      // a keyword of no standard
};

struct A2lCompuMethod {
    std::string name;
    A2lConversionType type = A2lConversionType::Other;
    std::string typeKeyword;
    std::string format;  // "%8.3": width and digits after the point
    std::string unit;
    std::vector<double> coefficients;    // COEFFS_LINEAR (2) or COEFFS (6); empty when absent
    std::string tableRef;                // COMPU_TAB_REF
    std::string statusStringRef;         // STATUS_STRING_REF: texts for raw values outside the rest
    std::optional<std::string> formula;  // FORMULA's text
    int formulaLine = 0;
    int line = 0;
};

// A COMPU_TAB (numbers), COMPU_VTAB (texts of single values) or COMPU_VTAB_RANGE (texts of
// ranges), under its own name.
struct A2lCompuTable {
    enum class Kind { Numeric, Verbal, VerbalRange };
    struct Pair {
        double in = 0.0;
        double out = 0.0;
    };
    struct Text {
        double min = 0.0;  // a COMPU_VTAB's value is min and max alike
        double max = 0.0;
        std::string text;
    };
    std::string name;
    Kind kind = Kind::Numeric;
    std::string typeKeyword;  // TAB_INTP, TAB_NOINTP, TAB_VERB; empty for COMPU_VTAB_RANGE
    std::vector<Pair> pairs;  // Numeric, in file order
    std::vector<Text> texts;  // Verbal and VerbalRange, in file order
    std::optional<std::string> defaultText;  // DEFAULT_VALUE
    std::optional<double> defaultNumber;     // DEFAULT_VALUE_NUMERIC
    int line = 0;
};

// One XCP event channel from IF_DATA XCP ... /begin EVENT.
struct A2lEvent {
    std::string name;
    std::string shortName;
    uint16_t channel = 0;
    uint8_t timeCycle = 0;  // 0: not cyclic
    uint8_t timeUnit = 0;   // 0 = 1 ns, 1 = 10 ns, ... 9 = 1 s
    int line = 0;

    // The cycle in nanoseconds; 0 when not cyclic or the unit is unknown.
    uint64_t periodNs() const;
};

struct A2lFile {
    std::string path;
    std::string moduleName;                          // the MODULE's name: the slave's
    A2lByteOrder byteOrder = A2lByteOrder::MsbLast;  // MOD_COMMON; MSB_LAST when absent
    // Plain values only: an array's elements ("name[2]", "name[1][0]") and an INSTANCE's
    // components ("inst.comp", "inst.arr[1]", "inst.sub.comp", "inst[3].comp") stand here each
    // with its own address; the array or instance itself by its name in `groups`.
    std::map<std::string, A2lMeasurement> measurements;
    // An array's or instance's name (and every inner array's or structure's, "inst.sub"): the
    // measurements it stands for, as a range of `groupElements`, in address order of the names.
    struct ElementRange {
        size_t first = 0;
        size_t count = 0;
    };
    std::map<std::string, ElementRange> groups;
    std::vector<std::string> groupElements;
    std::map<std::string, A2lCompuMethod> compuMethods;
    std::map<std::string, A2lCompuTable> compuTables;
    std::vector<A2lEvent> events;
    // IF_DATA XCP's DAQ: GRANULARITY_ODT_ENTRY_SIZE_DAQ_BYTE, _WORD, _DWORD or _DLONG as 1, 2, 4
    // or 8 bytes (a slave aligns its ODT entries, and may pad its DAQ packets, to it); 0 when
    // not given.
    int daqEntryGranularity = 0;
    // Things passed over that a user may want to know about (a second MODULE, ...).
    std::vector<std::string> warnings;

    const A2lEvent* findEvent(const std::string& nameOrShortName) const;
    // The measurements a name stands for: the one of that name, or every element of the array
    // or instance of that name, in order; empty when there is none.
    std::vector<const A2lMeasurement*> measurementsNamed(const std::string& name) const;
};

}  // namespace xcptask

#endif
