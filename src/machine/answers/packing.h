// The machine's answers as a tape's record holds them, and back.
#pragma once

#include "machine/answers.h"
#include "machine/tape/recorder.h"

namespace machine::tape {

// Turns each kind of answer into a flat list of numbers for a tape's record, and back, with
// overloads picked by the answer's type. A value is known only by its position, so a pack and its
// unpack must keep the same field order. Changing that order changes how existing tapes read.
inline values pack(bool v) { return {v}; }
inline values pack(int v) { return {v}; }
inline values pack(int64_t v) { return {v}; }
inline values pack(const calendar_date& d) { return {d.year, d.month, d.day}; }
inline values pack(const adapter_report& a) { return {a.bl, a.cl, a.info}; }
inline values pack(const mouse_reading& m) { return {m.x, m.y, m.buttons}; }
inline values pack(const button_report& b) { return {b.count, b.x, b.y}; }
inline values pack(const keystroke& k) { return {k.ch, k.scan}; }
inline values pack(const driver_reset& r) { return {r.ax, r.buttons}; }

// A tape's values narrowed to the answer's fields (modular, as a corrupt tape may hold anything).
inline void unpack(const values& v, bool& out) { out = v[0] != 0; }
inline void unpack(const values& v, int& out) { out = int(v[0]); }
inline void unpack(const values& v, int64_t& out) { out = v[0]; }
inline void unpack(const values& v, calendar_date& d) { d = {int(v[0]), int(v[1]), int(v[2])}; }
inline void unpack(const values& v, adapter_report& a) {
    a = {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])};
}
inline void unpack(const values& v, mouse_reading& m) {
    // The cast keeps the low sixteen bits: -1 comes back as -1, and 70000 becomes 4464 (70000 -
    // 65536).
    m = {int16_t(v[0]), int16_t(v[1]), int16_t(v[2])};
}
inline void unpack(const values& v, button_report& b) {
    b = {int16_t(v[0]), int16_t(v[1]), int16_t(v[2])};
}
// Eight bits are kept here, so 256 becomes 0 and 300 becomes 44.
inline void unpack(const values& v, keystroke& k) { k = {uint8_t(v[0]), uint8_t(v[1])}; }
inline void unpack(const values& v, driver_reset& r) { r = {int16_t(v[0]), int16_t(v[1])}; }

}  // namespace machine::tape
