/*
 * Makes a GainEffect for kEffectGain; other kinds give an empty pointer.
 */
#include "QVAL/src/Effects.h"

std::shared_ptr<AudioEffect> AudioEffect_Create(int kind, const double* record, const DeviceInfo* info)
{
    (void)info;
    switch (kind) {
    case kEffectGain: return std::make_shared<GainEffect>(record);
    default: return {};
    }
}
