#pragma once
// A field read from an index file, with what became of the read: read whole,
// absent from the structure's layout, or damaged, and then why. A damaged
// field may still hold what could be read of it (a text cut short, a time
// outside any plausible range); Present says so.
#include <cstdint>
#include <type_traits>

enum class EFieldDamage : uint8_t {
    None,
    OutsideFile,         // the field, or the data its offset names, lies beyond the end of the file
    OutsideRecord,       // an offset that names a place outside the record's own blocks
    RunsIntoLiveRecord,  // the data runs on into a live record's blocks: cut where that record begins
    RunsOutOfRecord,     // no end before the record's own blocks end: cut there
    NotADate,            // a FAT date-time whose fields are no date
    ImplausibleTime,     // a time outside 1970 to 2100
    Fill,                // an offset that names nothing in the file: uninitialised memory
};

// A short phrase for the damage, "" for None.
const char* FieldDamageText(EFieldDamage damage);

template <class T>
struct CField {
    T Value{};
    bool Present = false;  // Value holds what the file holds (maybe cut short, see Damage)
    EFieldDamage Damage = EFieldDamage::None;

    void Set(T value) {
        Value = static_cast<T&&>(value);
        Present = true;
    }
    void Mark(EFieldDamage damage) { Damage = damage; }
    bool IsWhole() const { return Present && Damage == EFieldDamage::None; }
    // Back to unread; a text keeps its room for the next read.
    void SetUnread() {
        if constexpr (std::is_trivially_copyable_v<T>)
            Value = T{};
        else
            Value.clear();
        Present = false;
        Damage = EFieldDamage::None;
    }
};
