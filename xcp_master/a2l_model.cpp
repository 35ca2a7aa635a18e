#include "xcp_master/a2l_model.h"

namespace xcptask {

int a2lDataTypeSize(A2lDataType type) {
    switch (type) {
        case A2lDataType::UByte:
        case A2lDataType::SByte:
            return 1;
        case A2lDataType::UWord:
        case A2lDataType::SWord:
        case A2lDataType::Float16:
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
    return type == A2lDataType::Float16 || type == A2lDataType::Float32 ||
           type == A2lDataType::Float64;
}

A2lDataType a2lDataTypeFromKeyword(const std::string& keyword) {
    static const std::map<std::string, A2lDataType> kTypes = {
        {"UBYTE", A2lDataType::UByte},          {"SBYTE", A2lDataType::SByte},
        {"UWORD", A2lDataType::UWord},          {"SWORD", A2lDataType::SWord},
        {"ULONG", A2lDataType::ULong},          {"SLONG", A2lDataType::SLong},
        {"A_UINT64", A2lDataType::UInt64},      {"A_INT64", A2lDataType::Int64},
        {"FLOAT16_IEEE", A2lDataType::Float16}, {"FLOAT32_IEEE", A2lDataType::Float32},
        {"FLOAT64_IEEE", A2lDataType::Float64},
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

std::vector<const A2lMeasurement*> A2lFile::measurementsNamed(const std::string& name) const {
    std::vector<const A2lMeasurement*> out;
    if (const auto one = measurements.find(name); one != measurements.end()) {
        out.push_back(&one->second);
        return out;
    }
    const auto group = groups.find(name);
    if (group == groups.end()) return out;
    for (size_t i = 0; i < group->second.count; ++i) {
        const size_t at = group->second.first + i;
        if (at >= groupElements.size()) break;
        const auto element = measurements.find(groupElements[at]);
        if (element != measurements.end()) out.push_back(&element->second);
    }
    return out;
}

}  // namespace xcptask
