/*
 * Gives each sample type the lower-case name that messages print; a value outside the enumerators
 * falls through to "unknown".
 */
#include "frame/Frame.h"

namespace rowshift {

const char* sampleTypeName(SampleType type) {
    switch (type) {
    case SampleType::UInt8:
        return "uint8";
    case SampleType::UInt16:
        return "uint16";
    case SampleType::Int32:
        return "int32";
    case SampleType::UInt32:
        return "uint32";
    case SampleType::Float32:
        return "float32";
    }
    return "unknown";
}

} // namespace rowshift
