#pragma once
// A record whose bytes all lie in the image but which cannot be listed as it
// stands (a directory index beyond the table). Thrown by value; the walker
// reports it as a faulty record, like a fault, and goes on.
#include <string>
#include <utility>

class CIndexDamage {
public:
    explicit CIndexDamage(std::string description) : Description(std::move(description)) {}
    const std::string& GetDescription() const { return Description; }

private:
    std::string Description;
};

// The description of an allocation that failed during a walk.
constexpr const char* OUT_OF_MEMORY_DESCRIPTION = "Memory ran out.";
