/*
 * Implements the record's slot lookup and its JSON conversions. slot returns pointers into the
 * record's own d1–d7 fields, so a DeptSlot is valid only while that record lives and is not moved.
 * decode_tark throws away a partly decoded record and returns an empty one.
 */
#include "tasks/tark.h"

namespace tark::tasks {

std::optional<DeptSlot> tark::slot(int64_t n) {
    switch (n) {
        case 1:
            return DeptSlot{&d1_bt, &d1_et, &d1_ut, &d1_hours};
        case 2:
            return DeptSlot{&d2_bt, &d2_et, &d2_ut, &d2_hours};
        case 3:
            return DeptSlot{&d3_bt, &d3_et, &d3_ut, &d3_hours};
        case 4:
            return DeptSlot{&d4_bt, &d4_et, &d4_ut, &d4_hours};
        case 5:
            return DeptSlot{&d5_bt, &d5_et, &d5_ut, &d5_hours};
        case 6:
            return DeptSlot{&d6_bt, &d6_et, &d6_ut, &d6_hours};
        case 7:
            return DeptSlot{&d7_bt, &d7_et, &d7_ut, &d7_hours};
        default:
            return std::nullopt;
    }
}

tark decode_tark(std::string_view text) {
    tark t;
    if (!json::decode_into(text, t)) return tark{};
    return t;
}

std::string encode_tark(const tark& t) { return json::encode(t); }

}  // namespace tark::tasks
