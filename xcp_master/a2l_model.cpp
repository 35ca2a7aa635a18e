#include "xcp_master/a2l_model.h"

namespace xcptask {

int a2lDataTypeSize(A2lDataType type) {
    switch (type) {
        case A2lDataType::UByte:
        case A2lDataType::SByte:
            return 1;
        case A2lDataType::UWord:
        case A2lDataType::SWord:
            return 2;
        case A2lDataType::ULong:
        case A2lDataType::SLong:
        case A2lDataType::Float32:
            return 4;
        case A2lDataType::UInt64:
        case A2lDataType::Int64:
        case A2lDataType::Float64:
            return 8;
        case A2lDataType::Unsupported:
            return 0;
    }
    return 0;
}

bool a2lDataTypeIsSigned(A2lDataType type) {
    return type == A2lDataType::SByte || type == A2lDataType::SWord || type == A2lDataType::SLong ||
           type == A2lDataType::Int64;
}

bool a2lDataTypeIsFloat(A2lDataType type) {
    return type == A2lDataType::Float32 || type == A2lDataType::Float64;
}

A2lDataType a2lDataTypeFromKeyword(const std::string& keyword) {
    static const std::map<std::string, A2lDataType> kTypes = {
        {"UBYTE", A2lDataType::UByte},          {"SBYTE", A2lDataType::SByte},
        {"UWORD", A2lDataType::UWord},          {"SWORD", A2lDataType::SWord},
        {"ULONG", A2lDataType::ULong},          {"SLONG", A2lDataType::SLong},
        {"A_UINT64", A2lDataType::UInt64},      {"A_INT64", A2lDataType::Int64},
        {"FLOAT32_IEEE", A2lDataType::Float32}, {"FLOAT64_IEEE", A2lDataType::Float64},
    };
    const auto it = kTypes.find(keyword);
    return it == kTypes.end() ? A2lDataType::Unsupported : it->second;
}

uint64_t A2lEvent::periodNs() const {
    if (timeUnit > 9) return 0;
    uint64_t unitNs = 1;
    for (int i = 0; i < timeUnit; ++i) unitNs *= 10;
    return unitNs * timeCycle;
}

const A2lEvent* A2lFile::findEvent(const std::string& nameOrShortName) const {
    for (const A2lEvent& event : events) {
        if (event.name == nameOrShortName) return &event;
    }
    for (const A2lEvent& event : events) {
        if (event.shortName == nameOrShortName) return &event;
    }
    return nullptr;
}

}  // namespace xcptask
